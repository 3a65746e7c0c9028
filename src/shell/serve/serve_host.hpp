// Serve mode: the shell over a loopback HTTP server (libsoup 3) on 127.0.0.1 and an ephemeral
// port. One address with a per-launch random token is printed; opening it (within a short time)
// exchanges the token, once, for a session cookie (a name of its own per login) and a session
// secret that a small answer puts in the tab's session storage. Every request checks the Host header
// (one, naming this server), the target and the session; the IPC WebSocket at "/ipc" also checks
// the exact Origin and the secret, which the page offers as a subprotocol. A session ends a short
// while after its last socket closed. Only this user's programs get in: a connection whose peer
// socket (asked of the kernel by its exact address pair) is not this user's is closed as it is
// accepted. The server accepts its own connections: those without a session are few and short-lived, bodies and wrong
// hosts are refused before a byte of a body is read, files are sent in pieces read off the loop, and a session's frames
// are read off the loop and wait while its replies go unread, within a quota of frame bytes per session. Lives on the
// main loop thread, except new_address().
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
  // Connections without a session open at once; a newer one closes the oldest.
  std::size_t max_connections = 64;
  // Connections that showed a session, WebSockets included; more are closed as they arrive.
  std::size_t max_session_connections = 256;
  // The whole life of a connection without a session, answers and all.
  std::chrono::milliseconds pre_session_lifetime{5'000};
  // After a session cookie was shown: from answering a request until the next one's headers.
  std::chrono::milliseconds idle_with_session{60'000};
  // How long accepting pauses after a failed accept (a full descriptor table, say).
  std::chrono::milliseconds accept_retry{200};
  // A launch address works this long after it was made.
  std::chrono::milliseconds token_lifetime{120'000};
  // A session ends this long after its last socket closed (or, before its first, after the login).
  std::chrono::milliseconds session_grace{60'000};
  // The largest frame read from the page (a pasted picture as base64 fits).
  std::size_t max_frame = 64ull * 1024 * 1024;
  // Reply bytes a socket may have on their way before further replies wait; while replies wait,
  // the session's frames wait too.
  std::size_t max_unsent = 8ull * 1024 * 1024;
  // Frame bytes one session may have at once, over all its sockets: announced by frames still
  // arriving, waiting and being read. A frame that would go past it closes its socket.
  std::size_t max_session_frames = 128ull * 1024 * 1024;
  // Values (brackets, commas, colons) in one frame; more close its socket before it is parsed.
  std::size_t max_frame_values = 1'000'000;
  // Replies and events a socket may have queued while its reader does not read; past this (with
  // more than the one reply being sent) its socket is closed.
  std::size_t max_queued_replies = 64ull * 1024 * 1024;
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
