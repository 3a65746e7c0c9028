// Serve mode: the shell over a loopback HTTP server (libsoup 3) on 127.0.0.1 and an ephemeral
// port. One address with a per-launch random token is printed; opening it exchanges the token,
// once, for a session cookie. Every request checks the Host header (one, naming this server),
// the target and the session; the IPC WebSocket at "/ipc" also checks the Origin. The server
// accepts its own connections: at most a fixed number at once, each closed when it idles or
// sends no request in time, bodies refused before they are read, and accepting goes on after a
// failed accept. Lives on the main loop thread, except new_address().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/core/dialog.hpp"
#include "shell/core/host.hpp"
#include "shell/core/single_instance.hpp"
#include "shell/core/window.hpp"

namespace lorewell::shell {

struct ServeLimits {
  // Connections open at once, WebSockets included; more are closed as they arrive.
  std::size_t max_connections = 64;
  // From accepting a connection, or answering its last request, until a request's headers must
  // have arrived; after a session cookie was shown on it the longer wait applies.
  std::chrono::milliseconds idle{10'000};
  std::chrono::milliseconds idle_with_session{60'000};
  // How long accepting pauses after a failed accept (a full descriptor table, say).
  std::chrono::milliseconds accept_retry{200};
};

// The HTTP server alone, for the serve host and for tests.
class ServeServer {
 public:
  // `shell` outlives the server.
  explicit ServeServer(Shell& shell, ServeLimits limits = {});
  ~ServeServer();
  ServeServer(const ServeServer&) = delete;
  ServeServer& operator=(const ServeServer&) = delete;

  // Listens on 127.0.0.1 (port 0: an ephemeral one). Call on the main loop thread.
  std::expected<void, std::string> start(std::uint16_t port = 0);
  void stop();

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // The launch address: origin + "/?token=<token>".
  std::string address() const;
  const std::string& token() const;
  // Another one-time launch address beside the first, for a later launch; any thread.
  std::string new_address();
  // Connections open now; main loop thread.
  std::size_t connection_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class ServeHost : public Host {
 public:
  ServeHost();
  ~ServeHost() override;

  std::string name() const override { return "serve"; }
  // The same per-data-directory guard as the window's: a later launch hands its arguments over,
  // prints the fresh address this instance answers with, and ends.
  bool claim_instance(const LaunchArgs& args) override;
  std::shared_ptr<Notifier> notifier() override;
  WindowController* window() override { return &window_; }
  // The page's own chooser; the scripted queue when $LOREWELL_DIALOG_ANSWERS is set (tests).
  DialogProvider* dialogs() override { return dialogs_.get(); }

  std::expected<void, std::string> open(Shell& shell) override;
  // Prints the address on standard output.
  void started(Shell& shell) override;
  void close(Shell& shell) override;

  ServeServer* server() { return server_.get(); }

 private:
  // On the guard's thread.
  LaunchAnswer on_launch(Launch launch);

  RecordingWindow window_;
  std::unique_ptr<DialogProvider> dialogs_;
  std::shared_ptr<Notifier> notifier_;
  std::unique_ptr<ServeServer> server_;
  std::unique_ptr<SingleInstance> guard_;

  std::mutex mutex_;  // what the guard's thread reads
  std::condition_variable listening_cv_;
  bool listening_ = false;  // the server has started
  bool closed_ = false;
  Shell* shell_ = nullptr;  // set once the setup routine has run
  std::vector<Launch> waiting_;
  // Shared with launches queued for the main loop, which must not outlive the host.
  std::shared_ptr<ServeHost*> self_ = std::make_shared<ServeHost*>(this);
};

}  // namespace lorewell::shell
