// A page session's channels: what reaches the page, in what order, and what a reload stops.
#include <gtest/gtest.h>

#include "shell/core/session.hpp"
#include "shell_fixture.hpp"

namespace lorewell::shell {
namespace {

class SessionStream : public ::testing::Test {
 protected:
  // Everything posted so far has been delivered once this marker is.
  std::vector<Json> delivered() {
    session->post(R"({"kind":"marker"})");
    inbox.wait_for([](const Json& m) { return m.value("kind", "") == "marker"; });
    std::vector<Json> out;
    for (auto& m : inbox.messages())
      if (m.value("kind", "") != "marker") out.push_back(m);
    return out;
  }

  testing::LoopThread loop;
  testing::PageInbox inbox;
  std::shared_ptr<Session> session =
      std::make_shared<Session>(1, "main", loop.loop(), [this](std::string&& text) { inbox.receive(text); });
};

// A channel speaks for the page's life it was made in: after a reload ("hello") neither its
// messages nor its end reach the new page, while a channel of the new life goes on.
TEST_F(SessionStream, AChannelOfAnEarlierLifeDeliversNothing) {
  Channel before(session, 4);
  before.send({{"n", 1}});
  session->new_life();
  before.send({{"n", 2}});
  before.end();
  Channel after(session, 5);
  after.send({{"n", 3}});
  after.end();
  after.send({{"n", 4}});  // after its end
  EXPECT_EQ(delivered(), (std::vector<Json>{
                             {{"kind", "channel"}, {"id", 4}, {"index", 0}, {"message", {{"n", 1}}}},
                             {{"kind", "channel"}, {"id", 5}, {"index", 0}, {"message", {{"n", 3}}}},
                             {{"kind", "channel"}, {"id", 5}, {"index", 1}, {"end", true}},
                         }));
}

}  // namespace
}  // namespace lorewell::shell
