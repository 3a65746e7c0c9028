/*
 * Decides whether a window may invoke a shell command, and which scopes the call receives. The
 * list of services is expanded once, on first use, into a table from each invoked name to its
 * grant entries. check_permission looks the name up there, keeps the entries that fit the caller's
 * context and window label, and gathers their scopes into a ScopeSet, whose permits then judges a
 * single path or URL. Window labels and scope values go through the same glob matcher.
 */
#include "config/permissions.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <fmt/format.h>

namespace lorewell::config {

namespace {

// How a command is granted: one plain entry, or the extra entries its permissions add.
enum class Grant { Once, Twice, OpenPath, OpenUrl };

// One row of the grant list. A service may have several rows, but a command must stand in only one
// of them: table() assigns the entries by key, so a second row would replace those of the first.
struct Service {
  std::string_view name;
  Grant grant;
  std::vector<std::string_view> commands;
};

// The granted commands by service. "Twice": the service's default set is granted both by the core
// set and on its own, which gives two identical entries and nothing more.
const std::vector<Service>& services() {
  static const std::vector<Service> s = {
      {"app",
       Grant::Once,
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"}},
      {"autostart", Grant::Once, {"disable", "enable", "is_enabled"}},
      {"dialog", Grant::Once, {"ask", "confirm", "message", "open", "save"}},
      // The page-drawn chooser of serve mode; refused by every other dialog provider.
      {"dialog", Grant::Once, {"answer", "list"}},
      {"event", Grant::Once, {"emit", "emit_to", "listen", "unlisten"}},
      {"image", Grant::Once, {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", Grant::Once, {"log"}},
      {"menu",
       Grant::Twice,
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       Grant::Once,
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "request_permission", "show"}},
      {"opener", Grant::OpenPath, {"open_path"}},
      {"opener", Grant::OpenUrl, {"open_url"}},
      {"opener", Grant::Once, {"reveal_item_in_dir"}},
      {"path",
       Grant::Once,
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", Grant::Once, {"exit", "restart"}},
      {"resources", Grant::Once, {"close"}},
      {"store",
       Grant::Once,
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
        "set", "values"}},
      {"tray",
       Grant::Twice,
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", Grant::Once, {"check", "download", "download_and_install", "install"}},
      {"webview", Grant::Once, {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      // The window's own allow- permissions: one entry each.
      {"window",
       Grant::Once,
       {"close", "hide", "maximize", "minimize", "set_always_on_top", "start_dragging", "toggle_maximize"}},
      // The window's default set: read-only queries and the internal maximise toggle.
      {"window",
       Grant::Twice,
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
  };
  return s;
}

// Without a wildcard this matches only a window labelled exactly "main".
constexpr std::string_view kWindowPattern = "main";

// Numbered scopes: 1 of open_path, 2 of open_url.
const std::vector<ScopeEntry> kScope1 = {{"path", "**"}};
// Two stars let a URL with a path match; a single one would stop at the first slash after the
// host.
const std::vector<ScopeEntry> kScope2 = {{"url", "http://**"}, {"url", "https://**"}};
// The opener's service-wide scope.
const std::vector<ScopeEntry> kOpenerDefaultUrls = {
    {"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}};

struct Table {
  std::vector<std::string_view> names;
  std::vector<std::string> keys;  // owning storage of the invoked names
  std::unordered_map<std::string_view, std::vector<GrantEntry>> grants;
};

const Table& table() {
  // Built by the first caller, while other threads wait. Returning the local moves it at most, and
  // a moved vector keeps its element buffer, so the views into keys stay valid; a copy would leave
  // them pointing at the old strings.
  static const Table t = [] {
    Table t;
    // All the strings are made before the first view is taken: a push_back that reallocates moves
    // them, and a short string holds its characters inside itself, so an earlier view could
    // dangle.
    for (const auto& s : services())
      for (auto cmd : s.commands) t.keys.push_back(fmt::format("plugin:{}|{}", s.name, cmd));
    std::size_t i = 0;
    // The same walk in the same order, with i running on across the services: the seven commands
    // of app take keys 0 to 6, and autostart's "disable" takes 7.
    for (const auto& s : services()) {
      for (std::size_t k = 0; k < s.commands.size(); ++k, ++i) {
        std::string_view key = t.keys[i];
        t.names.push_back(key);
        auto& entries = t.grants[key];
        GrantEntry plain{true, kWindowPattern, std::nullopt};
        switch (s.grant) {
          case Grant::Once:
            entries = {plain};
            break;
          case Grant::Twice:
            entries = {plain, plain};
            break;
          case Grant::OpenPath:
            entries = {{true, kWindowPattern, 1}};
            break;
          case Grant::OpenUrl:
            // Both entries match the same window, so the call is granted by either and gets scope
            // 2 from the second.
            entries = {plain, {true, kWindowPattern, 2}};
            break;
        }
      }
    }
    std::sort(t.names.begin(), t.names.end());
    return t;
  }();
  return t;
}

// Null for an unknown number; check_permission then adds no patterns, though the entry still
// counts as a match.
const std::vector<ScopeEntry>* numbered_scope(int n) {
  switch (n) {
    case 1:
      return &kScope1;
    case 2:
      return &kScope2;
    default:
      return nullptr;
  }
}

// Takes "plugin:window|minimize" to "window". Without the prefix the result is empty; without a
// bar the whole rest is returned.
std::string_view service_of(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (command.substr(0, prefix.size()) != prefix) return {};
  command.remove_prefix(prefix.size());
  return command.substr(0, command.find('|'));
}

bool glob_at(std::string_view p, std::string_view t) {
  while (!p.empty()) {
    if (p.substr(0, 2) == "**") {
      p.remove_prefix(2);
      for (std::size_t i = 0; i <= t.size(); ++i)
        if (glob_at(p, t.substr(i))) return true;
      return false;
    }
    if (p[0] == '*') {
      p.remove_prefix(1);
      for (std::size_t i = 0; i <= t.size(); ++i) {
        if (glob_at(p, t.substr(i))) return true;
        if (i < t.size() && t[i] == '/') break;
      }
      return false;
    }
    if (t.empty()) return false;
    if (p[0] == '?' ? t[0] == '/' : p[0] != t[0]) return false;
    p.remove_prefix(1);
    t.remove_prefix(1);
  }
  return t.empty();
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) { return glob_at(pattern, text); }

// An empty allow list permits nothing, and one matching deny entry outweighs all allow entries.
// The keys must be equal, so a URL pattern never lets a path through.
bool ScopeSet::permits(std::string_view key, std::string_view value) const {
  auto matches = [&](const ScopeEntry& e) { return e.key == key && glob_match(e.pattern, value); };
  return std::any_of(allow.begin(), allow.end(), matches) && std::none_of(deny.begin(), deny.end(), matches);
}

// The entries in the table all have local set to true, so a call with local false is refused
// whatever its name.
Result<ScopeSet> check_permission(std::string_view command, std::string_view window_label, bool local) {
  const auto& grants = table().grants;
  auto it = grants.find(command);
  bool matched = false;
  ScopeSet scopes;
  if (it != grants.end()) {
    for (const GrantEntry& e : it->second) {
      if (e.local != local || !glob_match(e.window_pattern, window_label)) continue;
      matched = true;
      if (e.scope)
        if (auto* s = numbered_scope(*e.scope)) scopes.allow.insert(scopes.allow.end(), s->begin(), s->end());
    }
  }
  if (!matched) return std::unexpected(AppError::custom(fmt::format("Command {} not allowed by ACL", command)));
  // Added after the refusal above, so these patterns widen the scope of a granted opener command
  // but can't grant one.
  if (service_of(command) == "opener")
    scopes.allow.insert(scopes.allow.end(), kOpenerDefaultUrls.begin(), kOpenerDefaultUrls.end());
  return scopes;
}

std::span<const std::string_view> granted_commands() { return table().names; }

std::vector<GrantEntry> grants_of(std::string_view command) {
  auto it = table().grants.find(command);
  return it == table().grants.end() ? std::vector<GrantEntry>{} : it->second;
}

}  // namespace lorewell::config
