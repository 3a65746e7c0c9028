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
