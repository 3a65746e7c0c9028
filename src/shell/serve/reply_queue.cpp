/*
 * Holds replies back until the peer has acknowledged enough earlier bytes, comparing its count
 * with the socket's starting count plus all framed bytes handed out.
 */
#include "shell/serve/reply_queue.hpp"

namespace lorewell::shell {

bool ReplyQueue::push(std::string text) {
  if (!waiting_.empty() && bytes_ + text.size() > max_queued_) {
    clear();
    return false;
  }
  bytes_ += text.size();
  waiting_.push_back(std::move(text));
  return true;
}

std::uint64_t ReplyQueue::unsent(std::optional<std::uint64_t> acked) const {
  if (!acked) return 0;
  std::uint64_t written = base_ + handed_;
  // The comparison keeps the unsigned subtraction from wrapping when acked is ahead.
  return written > *acked ? written - *acked : 0;
}

std::optional<std::string> ReplyQueue::next(std::optional<std::uint64_t> acked) {
  if (waiting_.empty()) return std::nullopt;
  if (handed_ > 0 && unsent(acked) >= max_unsent_) return std::nullopt;
  std::string text = std::move(waiting_.front());
  waiting_.pop_front();
  bytes_ -= text.size();
  // A 200-byte reply adds 204, its header taking 4.
  handed_ += text.size() + frame_overhead(text.size());
  return text;
}

void ReplyQueue::clear() {
  waiting_.clear();
  bytes_ = 0;
}

}  // namespace lorewell::shell
