// The process plugin: the page's exit and restart. Both end the main loop; start-up then ends the
// process or starts it again.
#include "shell/core/shell.hpp"
#include "shell/plugins/plugin.hpp"

namespace lorewell::shell {

namespace {

class ProcessPlugin : public Plugin {
 public:
  explicit ProcessPlugin(PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "process"; }
  bool handle(PluginCall& call) override { return dispatch(*this, kCommands, call); }

 private:
  static void exit(ProcessPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(code, call, call.opt<std::int32_t>("code"));
    call.respond.resolve(nullptr);
    self.env_.shell.exit(code.value_or(0));
  }

  static void restart(ProcessPlugin& self, PluginCall& call) {
    call.respond.resolve(nullptr);
    self.env_.shell.restart();
  }

  static constexpr PluginCommand<ProcessPlugin> kCommands[] = {
      {"exit", exit},
      {"restart", restart},
  };

  PluginEnv& env_;
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin(PluginEnv& env) { return std::make_unique<ProcessPlugin>(env); }

}  // namespace lorewell::shell
