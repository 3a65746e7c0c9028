#include <gtest/gtest.h>

#include <unistd.h>

#include "shell/serve/connection_gate.hpp"

namespace lorewell::shell {
namespace {

TEST(ServeConnectionGate, OnlyAConnectionKnownToBeThisUsersIsAdmitted) {
  const uid_t me = ::getuid();
  struct {
    std::optional<SocketOwner> owner;
    bool admitted;
  } cases[] = {
      {SocketOwner{me, 42}, true},
      {SocketOwner{me + 1, 42}, false},  // another user's program
      {std::nullopt, false},             // the kernel did not name an owner
  };
  for (const auto& c : cases)
    EXPECT_EQ(owner_admitted(c.owner, me), c.admitted) << (c.owner ? std::to_string(c.owner->uid) : "unknown");
}

}  // namespace
}  // namespace lorewell::shell
