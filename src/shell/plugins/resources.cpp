// The resources plugin: the page releases a resource it holds by number.
#include "shell/core/resources.hpp"
#include "shell/plugins/plugin.hpp"

namespace lorewell::shell {

namespace {

class ResourcesPlugin : public Plugin {
 public:
  explicit ResourcesPlugin(PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "resources"; }
  bool handle(PluginCall& call) override { return dispatch(*this, kCommands, call); }

 private:
  // The page gets null whatever the table found under the number, so this answer does not tell it
  // whether the resource was still held. A missing or mistyped rid is rejected by the macro before
  // the table is touched.
  static void close(ResourcesPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(rid, call, call.arg<std::int64_t>("rid"));
    self.env_.resources.close(rid);
    call.respond.resolve(nullptr);
  }

  static constexpr PluginCommand<ResourcesPlugin> kCommands[] = {{"close", close}};

  PluginEnv& env_;
};

}  // namespace

std::unique_ptr<Plugin> make_resources_plugin(PluginEnv& env) { return std::make_unique<ResourcesPlugin>(env); }

}  // namespace lorewell::shell
