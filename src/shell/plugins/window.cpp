// The window plugin: the title bar's operations on the page's own window.
#include "shell/core/window.hpp"
#include "shell/plugins/plugin.hpp"

namespace lorewell::shell {

namespace {

using Status = WindowController::Status;

// Commands are static functions reached through kCommands. A handler that gets null from target()
// must return without answering, because target() has already rejected the call.
class WindowPlugin : public Plugin {
 public:
  explicit WindowPlugin(PluginEnv& env) : env_(env) {}
  std::string_view name() const override { return "window"; }
  bool handle(PluginCall& call) override { return dispatch(*this, kCommands, call); }

 private:
  // The window the call names ("label", the page's own when absent).
  WindowController* target(PluginCall& call) {
    // The result fails when the label cannot be read; the optional inside it is empty when none
    // was given.
    auto label = call.opt<std::string>("label");
    if (!label) {
      call.respond.reject(label.error());
      return nullptr;
    }
    WindowController* w = env_.window;
    std::string wanted = label->value_or(call.session->window_label());
    // Only the window in env_ can be reached: if it is labelled "main", a call naming "other" is
    // rejected. A null window is reported the same way.
    if (!w || w->label() != wanted) {
      call.respond.reject(fmt::format("window not found: {}", wanted));
      return nullptr;
    }
    return w;
  }

  // Taking the operation as a template argument gives each one a plain function the table can
  // hold.
  template <Status (WindowController::*Op)()>
  static void action(WindowPlugin& self, PluginCall& call) {
    WindowController* w = self.target(call);
    if (!w) return;
    Status s = (w->*Op)();
    if (!s) return call.respond.reject(s.error());
    call.respond.resolve(nullptr);
  }

  template <bool (WindowController::*Query)() const>
  static void query(WindowPlugin& self, PluginCall& call) {
    if (WindowController* w = self.target(call)) call.respond.resolve((w->*Query)());
  }

  // Written out because action() passes no argument. The window is looked up first, so a wrong
  // label is reported ahead of a bad value.
  static void set_always_on_top(WindowPlugin& self, PluginCall& call) {
    WindowController* w = self.target(call);
    if (!w) return;
    LW_PLUGIN_ARG(value, call, call.arg<bool>("value"));
    Status s = w->set_always_on_top(value);
    if (!s) return call.respond.reject(s.error());
    call.respond.resolve(nullptr);
  }

  static constexpr PluginCommand<WindowPlugin> kCommands[] = {
      {"close", action<&WindowController::close>},
      {"hide", action<&WindowController::hide>},
      {"maximize", action<&WindowController::maximize>},
      {"minimize", action<&WindowController::minimize>},
      {"toggle_maximize", action<&WindowController::toggle_maximize>},
      {"internal_toggle_maximize", action<&WindowController::toggle_maximize>},
      {"start_dragging", action<&WindowController::start_dragging>},
      {"set_always_on_top", set_always_on_top},
      {"is_maximized", query<&WindowController::is_maximized>},
      {"is_minimized", query<&WindowController::is_minimized>},
      {"is_visible", query<&WindowController::is_visible>},
      {"is_focused", query<&WindowController::is_focused>},
      {"is_always_on_top", query<&WindowController::is_always_on_top>},
  };

  // Kept by reference, so it must outlive the plugin; the window is read from it anew on each
  // call.
  PluginEnv& env_;
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin(PluginEnv& env) { return std::make_unique<WindowPlugin>(env); }

}  // namespace lorewell::shell
