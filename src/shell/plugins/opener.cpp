// The opener plugin: a URL or a path with the system's default handler, within the grants'
// scopes, and an item shown in its folder by the file manager. It launches through GIO and
// D-Bus, never through a shell.
#include <gio/gio.h>
#include <sys/stat.h>

#include <vector>

#include "shell/plugins/plugin.hpp"

namespace lorewell::shell {

namespace {

// The file: address of an absolute path; the text of GLib's refusal otherwise.
Result<std::string> file_uri(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string message = error ? error->message : "invalid path";
    g_clear_error(&error);
    return std::unexpected(AppError::custom(std::move(message)));
  }
  std::string text = uri;
  g_free(uri);
  return text;
}

// Asks the file manager to show the items selected in their folder (the freedesktop.org
// FileManager1 interface).
Result<void> show_items(const std::string& bus_address, const std::vector<std::string>& uris) {
  GError* error = nullptr;
  GDBusConnection* bus = bus_address.empty()
                             ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                             : g_dbus_connection_new_for_address_sync(
                                   bus_address.c_str(),
                                   static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                   nullptr, nullptr, &error);
  GVariant* reply = nullptr;
  if (bus) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris) g_variant_builder_add(&items, "s", uri.c_str());
    reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    if (!bus_address.empty()) g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  if (reply) {
    g_variant_unref(reply);
    return {};
  }
  std::string message = error ? error->message : "no file manager";
  g_clear_error(&error);
  return std::unexpected(AppError::custom(std::move(message)));
}

Result<void> launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "launch failed";
  g_clear_error(&error);
  return std::unexpected(AppError::custom(std::move(message)));
}

// Types whose default handler runs them (programs, scripts, launchers, installers).
constexpr const char* kProgramTypes[] = {
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-java-archive",
    "application/java-archive",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
};

// A path opens in the handler of its type, so opening a program would start it: only folders
// and documents may be opened. The link target comes from the page and is not trusted.
Result<void> check_openable(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return std::unexpected(AppError::custom(fmt::format("Path {} does not exist", path)));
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
  if (program)
    return std::unexpected(
        AppError::custom(fmt::format("Not allowed to open path {}: only folders and documents open", path)));
  return {};
}

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "opener"; }
  bool handle(PluginCall& call) override { return dispatch(*this, kCommands, call); }

 private:
  Result<void> launch(const std::string& uri) const {
    return env_.options.launch_uri ? env_.options.launch_uri(uri) : launch_default(uri);
  }

  static void open_url(OpenerPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(url, call, call.arg<std::string>("url"));
    LW_PLUGIN_ARG(with, call, call.opt<std::string>("with"));
    // A named program would run whatever the page chose; only the default handler is used.
    if (with || !call.scopes.permits("url", url))
      return call.respond.reject(fmt::format("Not allowed to open url {}", url));
    auto r = self.launch(url);
    if (!r) return call.respond.reject(r.error());
    call.respond.resolve(nullptr);
  }

  static void open_path(OpenerPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(path, call, call.arg<std::string>("path"));
    LW_PLUGIN_ARG(with, call, call.opt<std::string>("with"));
    if (with || !call.scopes.permits("path", path))
      return call.respond.reject(fmt::format("Not allowed to open path {}", path));
    auto uri = file_uri(path);
    if (!uri) return call.respond.reject(uri.error());
    if (auto ok = check_openable(path); !ok) return call.respond.reject(ok.error());
    auto r = self.launch(*uri);
    if (!r) return call.respond.reject(r.error());
    call.respond.resolve(nullptr);
  }

  // Shows the items in the file manager, or, where none answers, opens the folder of the first.
  static void reveal_item_in_dir(OpenerPlugin& self, PluginCall& call) {
    // The page's binding sends a list under "paths"; a single "path" is read as well.
    LW_PLUGIN_ARG(listed, call, call.opt<std::vector<std::string>>("paths"));
    std::vector<std::string> paths;
    if (listed) {
      paths = std::move(*listed);
    } else {
      LW_PLUGIN_ARG(one, call, call.arg<std::string>("path"));
      paths.push_back(std::move(one));
    }
    if (paths.empty()) return call.respond.reject("no path to reveal");
    std::vector<std::string> uris;
    for (const auto& path : paths) {
      auto uri = file_uri(path);
      if (!uri) return call.respond.reject(uri.error());
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) return call.respond.reject(fmt::format("Path {} does not exist", path));
      uris.push_back(std::move(*uri));
    }
    auto folder = file_uri(std::filesystem::path(paths.front()).parent_path().string());
    if (!folder) return call.respond.reject(folder.error());
    // D-Bus may have to start the file manager first: off the main loop.
    self.env_.app.spawn([&self, uris = std::move(uris), folder = std::move(*folder), respond = call.respond] {
      auto shown = show_items(self.env_.options.file_manager_bus, uris);
      if (!shown) shown = self.launch(folder);
      if (!shown) return respond.reject(shown.error());
      respond.resolve(nullptr);
    });
  }

  static constexpr PluginCommand<OpenerPlugin> kCommands[] = {
      {"open_url", open_url},
      {"open_path", open_path},
      {"reveal_item_in_dir", reveal_item_in_dir},
  };

  PluginEnv& env_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(PluginEnv& env) { return std::make_unique<OpenerPlugin>(env); }

}  // namespace lorewell::shell
