// The shell core shared by both hosts. It owns the page sessions, the command router (the
// program's own commands go to the command handler on one serial executor thread, the network
// commands on workers of their own, shared out by command and service, and one-off local work
// (the chooser's listings, say) on the worker pool; "plugin:" commands go to the shell's plugins after the permission
// check), the event bus (page and back-end listeners), the resources the plugins hand out, the
// page server and the asset protocol. Hosts call it on the main loop thread: open_session,
// handle_message, close_session and serve; emit and listen may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app.hpp"
#include "commands/invoke.hpp"
#include "config/app_config.hpp"
#include "shell/core/http.hpp"
#include "shell/core/session.hpp"
#include "shell/plugins/options.hpp"

namespace lorewell {
struct AppState;
}

namespace lorewell::shell {

class MainLoop;
class WindowController;
class DialogProvider;
class PageServer;
class AssetProtocol;

struct ShellOptions {
  const config::AppConfig* config = nullptr;  // required; outlives the shell
  MainLoop* loop = nullptr;                   // required; outlives the shell
  std::filesystem::path data_dir;             // the application-data directory
  std::shared_ptr<Notifier> notifier;         // null: notifications are only logged
  WindowController* window = nullptr;         // null: window commands are refused
  DialogProvider* dialogs = nullptr;          // null: dialogs answer as cancelled
  unsigned workers = 4;                       // threads of the worker pool
  plugins::PluginOptions plugins;
  // The program's command handler; empty: commands::invoke_handler. Returns false to decline.
  std::function<bool(const AppHandle&, commands::Call)> commands;
};

// What the process should do once the main loop has ended.
enum class Ending { Exit, Restart };

class Shell {
 public:
  explicit Shell(ShellOptions options);
  // Stops the executor and the workers (running commands finish first).
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The handle given to commands and background tasks; its events go to the event bus.
  const AppHandle& app() const;
  const config::AppConfig& config() const;
  MainLoop& loop() const;
  const std::filesystem::path& data_dir() const;
  WindowController* window() const;

  // Registers the application state. False when one is already managed: the first one stays.
  bool manage(std::shared_ptr<AppState> state);

  // ---- Page sessions (main loop thread) ----
  std::shared_ptr<Session> open_session(std::string window_label, Session::SendFn send);
  // Drops the session with its listeners; later messages for it are discarded.
  void close_session(const std::shared_ptr<Session>& session);
  // One message text from the page (the wire protocol). Malformed messages are logged and dropped.
  void handle_message(const std::shared_ptr<Session>& session, std::string_view text);
  // handle_message in two steps, so that a large frame is read off the main loop: read_message
  // (any thread) parses, answering a call that cannot be read itself; dispatch_message (main
  // loop thread) acts on what it read.
  std::optional<Json> read_message(const std::shared_ptr<Session>& session, std::string_view text) const;
  void dispatch_message(const std::shared_ptr<Session>& session, Json message);

  // ---- The application's own origin (any thread) ----
  // "/asset/..." goes to the asset protocol, every other path to the page server.
  HttpResponse serve(const HttpRequest& request) const;
  const PageServer& pages() const;
  const AssetProtocol& assets() const;

  // ---- Events (any thread) ----
  // Delivers to every page listener of the event and, on the main loop thread, to every back-end
  // listener.
  void emit(std::string_view event, const Json& payload);
  // Whether some page listens to `event`.
  bool has_page_listener(std::string_view event) const;
  using ListenerId = std::uint64_t;
  // A back-end listener; `handler` runs on the main loop thread with the payload.
  ListenerId listen(std::string event, std::function<void(const Json&)> handler);
  void unlisten(ListenerId id);

  // ---- Process control (any thread) ----
  // Ends the main loop; run() then ends the process with `code`.
  void exit(int code);
  // Ends the main loop; run() then starts the program again with the same arguments.
  void restart();
  // The user's or the system's wish to quit: a page that listens to "app:quit-requested" is asked
  // first (it settles unsaved text, then calls exit); with none, this exits at once. True when a
  // page was asked.
  bool request_quit(bool from_signal);
  Ending ending() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lorewell::shell
