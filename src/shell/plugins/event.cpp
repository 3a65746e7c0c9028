// The event plugin: the page's listen, unlisten and emit.
#include "shell/core/event_bus.hpp"
#include "shell/core/shell.hpp"
#include "shell/plugins/plugin.hpp"

namespace lorewell::shell {

namespace {

class EventPlugin : public Plugin {
 public:
  explicit EventPlugin(PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "event"; }
  bool handle(PluginCall& call) override { return dispatch(*this, kCommands, call); }

 private:
  // Reads and checks the name for all three commands, so they accept the same names. A missing or
  // mistyped argument keeps its own error, since the check runs only on a name that was read.
  static Result<std::string> event_name(const PluginCall& call) {
    auto name = call.arg<std::string>("event");
    if (name && !valid_event_name(*name))
      return std::unexpected(
          AppError::custom(fmt::format("invalid event name `{}`: use letters, digits, -, /, : and _", *name)));
    return name;
  }

  static void listen(EventPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(event, call, event_name(call));
    LW_PLUGIN_ARG(handler, call, call.arg<std::int64_t>("handler"));
    // The session goes along with the handler number, which ties the listener to the calling page;
    // the result of the registration is the reply.
    call.respond.resolve(self.env_.events.listen_page(call.session, event, handler));
  }

  static void unlisten(EventPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(event, call, event_name(call));
    LW_PLUGIN_ARG(event_id, call, call.arg<std::uint64_t>("eventId"));
    // The caller's own session is passed with the name and id, so a page names only its own
    // listeners.
    self.env_.events.unlisten_page(*call.session, event, event_id);
    call.respond.resolve(nullptr);
  }

  static void emit(EventPlugin& self, PluginCall& call) {
    LW_PLUGIN_ARG(event, call, event_name(call));
    LW_PLUGIN_ARG(payload, call, call.opt<Json>("payload"));
    // Emitting goes through the shell, while listen and unlisten use the bus directly. An absent
    // payload is sent as JSON null.
    self.env_.shell.emit(event, payload.value_or(nullptr));
    call.respond.resolve(nullptr);
  }

  static constexpr PluginCommand<EventPlugin> kCommands[] = {
      {"listen", listen},
      {"unlisten", unlisten},
      {"emit", emit},
  };

  PluginEnv& env_;
};

}  // namespace

std::unique_ptr<Plugin> make_event_plugin(PluginEnv& env) { return std::make_unique<EventPlugin>(env); }

}  // namespace lorewell::shell
