// The shell's plugins: each answers the "plugin:<name>|<command>" calls of one service after the
// permission check has passed. handle() runs on the main loop thread and must not block: work that
// waits (files of any size, the network) moves to the worker pool with env.app.spawn, and the
// call is answered through its Responder from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "commands/invoke.hpp"
#include "config/app_config.hpp"
#include "config/permissions.hpp"
#include "shell/core/session.hpp"
#include "shell/plugins/options.hpp"

namespace lorewell::json {
// Any JSON value, taken as it is (a store value, an event payload).
template <>
struct Reader<Json> {
  static Result<Json> read(const Json& v) { return v; }
};
}  // namespace lorewell::json

namespace lorewell::shell {

class Shell;
class MainLoop;
class EventBus;
class ResourceTable;
class WindowController;
class DialogProvider;

// What a plugin reaches of the shell; lives as long as the shell.
struct PluginEnv {
  Shell& shell;
  const AppHandle& app;
  const config::AppConfig& config;
  const plugins::PluginOptions& options;
  MainLoop& loop;
  EventBus& events;
  ResourceTable& resources;
  WindowController* window;
  DialogProvider* dialogs;
  std::filesystem::path data_dir;
};

// Answers one call exactly once; later answers are ignored. Copies share the answer.
class Responder {
 public:
  Responder(std::weak_ptr<Session> session, std::int64_t id);
  void resolve(const Json& value) const;
  void reject(std::string_view text) const;
  // The page receives the error's text form.
  void reject(const AppError& error) const;
  // Resolves with the value or rejects with the error.
  void reply(const Result<Json>& result) const;

 private:
  void send(bool ok, const std::string& value_json) const;
  struct State;
  std::shared_ptr<State> state_;
};

struct PluginCall {
  std::string invoked;  // "plugin:store|get"
  std::string command;  // "get"
  std::optional<Json> args;
  std::shared_ptr<Session> session;
  config::ScopeSet scopes;
  Responder respond;
  const AppHandle* app = nullptr;

  // Arguments by key, with the argument rejection texts of the program's commands.
  template <class T>
  Result<T> arg(std::string_view key) const {
    commands::Invocation inv(*app, invoked, args);
    return inv.arg<T>(key);
  }
  template <class T>
  Result<std::optional<T>> opt(std::string_view key) const {
    commands::Invocation inv(*app, invoked, args);
    return inv.opt<T>(key);
  }
  // The channel that the page passed under `key` ({"__channel__": id}); null when there is none.
  std::shared_ptr<Channel> channel(std::string_view key) const;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Handles the call; false when the plugin does not implement the command.
  virtual bool handle(PluginCall& call) = 0;
};

// The plugins of the shell, one per service the page uses.
std::unique_ptr<Plugin> make_event_plugin(PluginEnv& env);
std::unique_ptr<Plugin> make_store_plugin(PluginEnv& env);
std::unique_ptr<Plugin> make_dialog_plugin(PluginEnv& env);
std::unique_ptr<Plugin> make_opener_plugin(PluginEnv& env);
std::unique_ptr<Plugin> make_autostart_plugin(PluginEnv& env);
std::unique_ptr<Plugin> make_process_plugin(PluginEnv& env);
std::unique_ptr<Plugin> make_window_plugin(PluginEnv& env);
std::unique_ptr<Plugin> make_updater_plugin(PluginEnv& env);
std::unique_ptr<Plugin> make_resources_plugin(PluginEnv& env);

// A plugin's command table: the name and the function that answers it.
template <class P>
struct PluginCommand {
  std::string_view name;
  void (*fn)(P&, PluginCall&);
};

// Finds the call's command in the table and runs it; false when absent.
template <class P, std::size_t N>
bool dispatch(P& plugin, const PluginCommand<P> (&table)[N], PluginCall& call) {
  for (const auto& c : table) {
    if (c.name != call.command) continue;
    c.fn(plugin, call);
    return true;
  }
  return false;
}

// Reads an argument into `var` or rejects the call and returns from the handler.
#define LW_PLUGIN_ARG(var, call, expr)            \
  auto var##_result_ = (expr);                    \
  if (!var##_result_) {                           \
    (call).respond.reject(var##_result_.error()); \
    return;                                       \
  }                                               \
  auto& var = *var##_result_

}  // namespace lorewell::shell
