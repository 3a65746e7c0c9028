// The replies of one command socket on their way to the page, and the bounds that hold a page
// that does not read: a reply is handed to the socket only while few handed bytes are still
// unacknowledged by the peer, and replies may queue behind those only up to a bound, past which
// the socket must close. No I/O: the caller asks the kernel and passes what it acknowledged. One
// socket's, on the main loop thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace lorewell::shell {

class ReplyQueue {
 public:
  // `max_unsent`: handed bytes that may be unacknowledged before replies wait;
  // `max_queued`: reply bytes that may wait.
  ReplyQueue(std::size_t max_unsent, std::size_t max_queued) : max_unsent_(max_unsent), max_queued_(max_queued) {}

  // Counting starts at `written`: what the kernel had taken from the socket before its first frame.
  void start_at(std::uint64_t written) { base_ = written; }
  // Queues a reply. False when it would take the waiting replies past their bound (with one
  // waiting already): the queue is then emptied, and the socket is to be closed.
  bool push(std::string text);
  // The next reply to send, when the peer has read enough of those handed before; `acked`: the
  // bytes the kernel has seen acknowledged in all, none when it cannot tell (all counted read).
  std::optional<std::string> next(std::optional<std::uint64_t> acked);
  // Handed bytes not yet acknowledged.
  std::uint64_t unsent(std::optional<std::uint64_t> acked) const;
  void clear();

  bool empty() const { return waiting_.empty(); }
  std::size_t bytes() const { return bytes_; }
  // While this many reply bytes wait, the socket's frames wait too.
  bool backed_up() const { return bytes_ >= max_unsent_; }

 private:
  // A text frame's header as sent by the server (no mask).
  static std::uint64_t frame_overhead(std::size_t n) { return n < 126 ? 2 : n < 65536 ? 4 : 10; }

  std::size_t max_unsent_;
  std::size_t max_queued_;
  std::uint64_t base_ = 0;    // bytes on the socket before the first frame
  std::uint64_t handed_ = 0;  // frame bytes handed to the library since
  std::deque<std::string> waiting_;
  std::size_t bytes_ = 0;
};

}  // namespace lorewell::shell
