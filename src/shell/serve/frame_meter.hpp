// What the command socket takes in from a page. Its bytes pass through a meter: one read turn
// takes at most a few hundred KiB before the rest of the main loop has its turn, and each data
// frame's announced length is shown to the owner as its header passes, before its payload is
// read, so a session's frames can be held to a quota. A frame's structure is counted before it
// is parsed. Main loop thread only, except structure_count().
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace lorewell::shell {

struct FrameMeter {
  // Asked with each data frame's payload length as its header is read; false refuses the frame,
  // and the stream reads nothing more.
  std::function<bool(std::uint64_t)> admit;
  // Payload bytes announced for the message being received (all its fragments so far); 0
  // between messages.
  std::uint64_t pending = 0;
  // Refused: nothing more is read. Ended (by the owner): reads fail, so that the library closes
  // the connection at once rather than waiting for the peer's answer to its close.
  bool refused = false;
  bool ended = false;
};

// A stream over `base` (a connection stolen after the WebSocket handshake) whose reads go through
// `meter`, at most `turn` bytes in one go; a refused meter ends reading. Full reference.
GIOStream* metered_stream_new(GIOStream* base, std::shared_ptr<FrameMeter> meter, std::size_t turn);

// The JSON tokens that make values in `text` (opening brackets, commas, colons outside
// strings), counted up to `limit` + 1 at most: what a parse of it would build, without building it.
std::size_t structure_count(std::string_view text, std::size_t limit);

}  // namespace lorewell::shell
