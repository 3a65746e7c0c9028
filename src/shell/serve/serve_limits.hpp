// The bounds serve mode holds every connection, session and command socket to. A plain record:
// the server takes a copy at its start; tests pass smaller ones.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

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

// Times in serve mode are the main loop's monotonic clock, in microseconds.
constexpr std::int64_t micros(std::chrono::milliseconds ms) { return static_cast<std::int64_t>(ms.count()) * 1000; }

}  // namespace lorewell::shell
