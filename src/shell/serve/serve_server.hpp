// Serve mode's HTTP server (libsoup 3) on 127.0.0.1 and an ephemeral port, and the wiring of its
// parts. One address with a per-launch random token is printed; opening it (within a short time)
// exchanges the token, once, for a session cookie (a name of its own per login) and a secret that
// a small answer puts in the tab's session storage (serve_auth). Only this user's connections get
// in (ConnectionGate). Every request's Host header (one, naming this server), target and session
// are checked, and bodies and wrong hosts refused before a byte of a body is read; answers go out
// through file_stream (the asset protocol's made on a worker). The WebSocket at "/ipc" also needs
// the exact Origin and the secret, which the page offers as a subprotocol, and is then a
// CommandSockets one. A session ends a short while after its last socket closed. For the serve
// host and tests; main loop thread, except new_address().
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "error.hpp"
#include "shell/serve/serve_limits.hpp"

namespace lorewell::shell {

class Shell;

// The HTTP server alone, for the serve host and for tests.
class ServeServer {
 public:
  // `shell` outlives the server.
  explicit ServeServer(Shell& shell, ServeLimits limits = {});
  ~ServeServer();
  ServeServer(const ServeServer&) = delete;
  ServeServer& operator=(const ServeServer&) = delete;

  // Listens on 127.0.0.1 (port 0: an ephemeral one). Call on the main loop thread.
  Result<void> start(std::uint16_t port = 0);
  void stop();

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // The launch address: origin + "/?token=<token>". It goes to a session cookie and the secret
  // "lw-secret" in the tab's session storage.
  std::string address() const;
  const std::string& token() const;
  // Another one-time launch address beside the first, for a later launch; any thread.
  std::string new_address();
  // Connections open now; main loop thread.
  std::size_t connection_count() const;
  // The most frame bytes one session held at once since the start; main loop thread.
  std::size_t frame_bytes_peak() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lorewell::shell
