#include <gtest/gtest.h>

#include <set>

#include "commands/dispatch.hpp"
#include "shell_fixture.hpp"
#include "support/fuzz.hpp"
#include "util/log.hpp"

namespace lorewell::shell {
namespace {

using namespace std::chrono_literals;

// Every command of the page answers null, so that only the message handling is under test.
class MessageFuzz : public testing::ShellTest {
 protected:
  void adjust(ShellOptions& o) override {
    o.commands = [](const AppHandle&, commands::Call call) {
      call.resolve(commands::Reply::resolve("null"));
      return true;
    };
  }
};

// Mangled page messages are dropped or answered, never twice and never under an id that the
// message did not carry; the session goes on answering afterwards.
TEST_F(MessageFuzz, MangledMessagesLeaveTheSessionWorking) {
  log::ScopedCapture quiet;
  const std::vector<std::string> seeds = {
      R"({"kind":"invoke","id":7,"cmd":"get_note","args":{"id":1}})",
      R"({"kind":"invoke","id":8,"cmd":"create_note","args":{"input":{"title":"t","title":"u"}}})",
      R"({"kind":"invoke","id":9,"cmd":"x","args":{"onProgress":{"__channel__":3}}})",
      R"({"kind":"hello"})",
      R"({"kind":"invoke","id":10})",
      R"({"kind":"invoke","cmd":"list_notes"})",
      R"([1,2,3])",
  };
  const std::vector<std::string> dictionary = {
      "\"kind\":", "\"invoke\"",          "\"id\":",         "\"cmd\":", "\"args\":", "{", "}", ",", "null", "1.5",
      "-1",        "9223372036854775808", "\"__channel__\"", "\xff",     "\\u0000",   "[", "]"};
  next_id = 1'000'000;  // the probes' ids, far from those in the seeds
  testing::fuzz_for(2s, 0x4d534753, [&](testing::Fuzz& f) {
    std::string text = f.mutate(f.pick(seeds), seeds, dictionary);
    if (text.find("plugin:") != std::string::npos) return;  // plugins do real work
    SCOPED_TRACE(::testing::PrintToString(text));
    const std::size_t before = inbox->messages().size();
    loop.run_sync([&] { shell->handle_message(session, text); });
    // A call after it is answered, and so is everything before it.
    Json probe = ok("get_note", {{"id", 1}});
    EXPECT_TRUE(probe.is_null());
    auto messages = inbox->messages();
    std::set<std::int64_t> seen;
    for (std::size_t i = before; i < messages.size(); ++i) {
      const Json& m = messages[i];
      if (m.value("kind", "") != "reply") continue;
      ASSERT_TRUE(m["id"].is_number_integer()) << m.dump();
      std::int64_t id = m["id"].get<std::int64_t>();
      EXPECT_TRUE(seen.insert(id).second) << "answered twice: " << m.dump();
      // An id past the signed range comes back as its two's complement.
      if (id != next_id - 1) {
        EXPECT_TRUE(text.find(std::to_string(id)) != std::string::npos ||
                    text.find(std::to_string(static_cast<std::uint64_t>(id))) != std::string::npos)
            << m.dump();
      }
    }
  });
}

}  // namespace
}  // namespace lorewell::shell
