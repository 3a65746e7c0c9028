// Serve mode: the shell over a loopback HTTP server (libsoup 3) on 127.0.0.1 and an ephemeral
// port. One address with a per-launch random token is printed; opening it exchanges the token,
// once, for a session cookie. Every request checks the Host header and the session; the IPC
// WebSocket at "/ipc" also checks the Origin. Lives on the main loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "shell/core/dialog.hpp"
#include "shell/core/host.hpp"
#include "shell/core/window.hpp"

namespace lorewell::shell {

// The HTTP server alone, for the serve host and for tests.
class ServeServer {
 public:
  // `shell` outlives the server.
  explicit ServeServer(Shell& shell);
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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class ServeHost : public Host {
 public:
  ServeHost();
  ~ServeHost() override;

  std::string name() const override { return "serve"; }
  std::shared_ptr<Notifier> notifier() override;
  WindowController* window() override { return &window_; }
  DialogProvider* dialogs() override { return &dialogs_; }

  std::expected<void, std::string> open(Shell& shell) override;
  // Prints the address on standard output.
  void started(Shell& shell) override;
  void close(Shell& shell) override;

  ServeServer* server() { return server_.get(); }

 private:
  RecordingWindow window_;
  ScriptedDialogs dialogs_;
  std::shared_ptr<Notifier> notifier_;
  std::unique_ptr<ServeServer> server_;
};

}  // namespace lorewell::shell
