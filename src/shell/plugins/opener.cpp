// The opener plugin: a URL or a path with the system's default handler, within the grants'
// scopes. It launches through GIO, never through a shell.
#include <gio/gio.h>

#include "shell/plugins/plugin.hpp"

namespace lorewell::shell {

namespace {

std::expected<void, std::string> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "launch failed";
  g_clear_error(&error);
  return std::unexpected(message);
}

// Types whose default handler runs them (programs, scripts, launchers, installers).
constexpr const char* kProgramTypes[] = {
    "application/x-executable",        "application/x-sharedlib",      "application/x-pie-executable",
    "application/x-shellscript",       "application/x-desktop",        "application/x-ms-dos-executable",
    "application/x-msdownload",        "application/vnd.microsoft.portable-executable",
    "application/x-msi",               "application/x-java-archive",   "application/java-archive",
    "application/vnd.appimage",        "application/x-iso9660-appimage",
};

// A path opens in the handler of its type, so opening a program would start it: only folders
// and documents may be opened. The link target comes from the page and is not trusted.
std::expected<void, std::string> check_openable(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return std::unexpected(fmt::format("Path {} does not exist", path));
  if (fs::is_directory(st)) return {};
  const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  bool program = !fs::is_regular_file(st) || (st.permissions() & exec) != fs::perms::none;
  if (!program) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info =
        g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    const char* type = info ? g_file_info_get_content_type(info) : nullptr;
    program = !type;  // a file that cannot be read for its type is not opened either
    for (const char* t : kProgramTypes) program = program || g_content_type_is_a(type, t);
    if (info) g_object_unref(info);
    g_object_unref(file);
  }
  if (program) return std::unexpected(fmt::format("Not allowed to open path {}: only folders and documents open", path));
  return {};
}

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "opener"; }
  bool handle(PluginCall& call) override { return dispatch(*this, kCommands, call); }

 private:
  std::expected<void, std::string> launch(const std::string& uri) const {
    return env_.options.launch_uri ? env_.options.launch_uri(uri) : launch_default(uri);
  }

  static void open_url(OpenerPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(url, call, call.arg<std::string>("url"));
    LW_PLUGIN_ARG(with, call, call.opt<std::string>("with"));
    // A named program would run whatever the page chose; only the default handler is used.
    if (with || !call.scopes.permits("url", url)) return call.respond.reject(fmt::format("Not allowed to open url {}", url));
    auto r = self.launch(url);
    if (!r) return call.respond.reject(r.error());
    call.respond.resolve(nullptr);
  }

  static void open_path(OpenerPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(path, call, call.arg<std::string>("path"));
    LW_PLUGIN_ARG(with, call, call.opt<std::string>("with"));
    if (with || !call.scopes.permits("path", path))
      return call.respond.reject(fmt::format("Not allowed to open path {}", path));
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
      std::string message = error ? error->message : "invalid path";
      g_clear_error(&error);
      return call.respond.reject(message);
    }
    std::string text = uri;
    g_free(uri);
    if (auto ok = check_openable(path); !ok) return call.respond.reject(ok.error());
    auto r = self.launch(text);
    if (!r) return call.respond.reject(r.error());
    call.respond.resolve(nullptr);
  }

  static constexpr PluginCommand<OpenerPlugin> kCommands[] = {
      {"open_url", open_url},
      {"open_path", open_path},
  };

  PluginEnv& env_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(PluginEnv& env) { return std::make_unique<OpenerPlugin>(env); }

}  // namespace lorewell::shell
