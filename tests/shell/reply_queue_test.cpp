#include <gtest/gtest.h>

#include "shell/serve/reply_queue.hpp"

namespace lorewell::shell {
namespace {

// A reply of `n` bytes goes out as a frame of n + 2 bytes while n < 126.
std::string reply(char c, std::size_t n = 60) { return std::string(n, c); }

TEST(ServeReplyQueue, RepliesWaitWhileTheHandedOnesAreUnacknowledged) {
  ReplyQueue q(/*max_unsent=*/100, /*max_queued=*/1000);
  q.start_at(1000);  // bytes on the socket before the first frame
  for (char c : {'a', 'b', 'c', 'd'}) ASSERT_TRUE(q.push(reply(c)));

  EXPECT_EQ(q.next(1000), reply('a'));  // the first always goes
  EXPECT_EQ(q.next(1000), reply('b'));  // 62 unacknowledged: below the bound
  EXPECT_EQ(q.unsent(1000), 124u);
  EXPECT_EQ(q.next(1000), std::nullopt);        // 124: the rest wait
  EXPECT_EQ(q.next(1000 + 24), std::nullopt);   // exactly at the bound still waits
  EXPECT_EQ(q.next(1000 + 25), reply('c'));     // the peer read enough
  EXPECT_EQ(q.next(std::nullopt), reply('d'));  // the kernel cannot tell: nothing holds them back
  EXPECT_TRUE(q.empty());
}

TEST(ServeReplyQueue, AReaderThatDoesNotReadOverflowsTheBound) {
  ReplyQueue q(/*max_unsent=*/50, /*max_queued=*/150);
  EXPECT_TRUE(q.push(reply('a', 200)));  // one reply alone may be larger than the bound
  EXPECT_TRUE(q.backed_up());            // and the page's frames wait for it
  q.clear();
  EXPECT_TRUE(q.push(reply('a', 90)));
  EXPECT_TRUE(q.push(reply('b', 60)));  // 150: at the bound
  EXPECT_FALSE(q.push(reply('c', 1)));  // past it: the socket is to close
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.bytes(), 0u);
}

}  // namespace
}  // namespace lorewell::shell
