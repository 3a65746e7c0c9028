// The launch-at-login plugin: an XDG autostart entry that starts the program with
// "--start-minimized".
#include "shell/core/launcher.hpp"
#include "shell/plugins/plugin.hpp"

namespace lorewell::shell {

namespace fs = std::filesystem;

namespace {

// A path set in the options wins; otherwise the path is looked up anew at each enable, so the
// entry names the program that runs at that moment.
fs::path executable(const plugins::PluginOptions& options) {
  return options.executable.empty() ? running_executable() : options.executable;
}

class AutostartPlugin : public Plugin {
 public:
  explicit AutostartPlugin(PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "autostart"; }
  bool handle(PluginCall& call) override { return dispatch(*this, kCommands, call); }

 private:
  // Built anew for each call from the configured folder, so the plugin caches no login state and
  // enable, disable and is_enabled all work on the same folder.
  LoginEntry entry() const { return LoginEntry(env_.options.autostart_dir); }

  static void enable(AutostartPlugin& self, PluginCall& call) {
    auto r = self.entry().enable(executable(self.env_.options));
    if (!r) return call.respond.reject(r.error());
    call.respond.resolve(nullptr);
  }

  static void disable(AutostartPlugin& self, PluginCall& call) {
    auto r = self.entry().disable();
    if (!r) return call.respond.reject(r.error());
    call.respond.resolve(nullptr);
  }

  static void is_enabled(AutostartPlugin& self, PluginCall& call) {
    // A check that yields no value is answered as false, not rejected, so the page cannot tell a
    // failed check from a disabled entry.
    call.respond.resolve(self.entry().is_enabled().value_or(false));
  }

  static constexpr PluginCommand<AutostartPlugin> kCommands[] = {
      {"enable", enable},
      {"disable", disable},
      {"is_enabled", is_enabled},
  };

  // Held by reference: the environment must outlive the plugin.
  PluginEnv& env_;
};

}  // namespace

std::unique_ptr<Plugin> make_autostart_plugin(PluginEnv& env) { return std::make_unique<AutostartPlugin>(env); }

}  // namespace lorewell::shell
