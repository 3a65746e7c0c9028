// Runs a test body as an ordinary user. Root passes every permission check, and CI runs as root,
// so a body that needs a refused read or removal runs, when the tests run as root, in a forked
// child that has become "nobody" (65534) first. Anything the body needs it makes itself (a
// TempDir in the shared temporary folder), or it is handed over in `give`.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

namespace lorewell::testing {

inline constexpr uid_t kUnprivilegedId = 65534;

inline void run_unprivileged(const std::function<void()>& body, const std::vector<std::filesystem::path>& give = {}) {
  if (::geteuid() != 0) {
    body();
    return;
  }
  for (const auto& p : give) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(p, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec))
      ASSERT_EQ(::lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId), 0) << it->path();
    ASSERT_EQ(::lchown(p.c_str(), kUnprivilegedId, kUnprivilegedId), 0) << p;
  }
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0 ||
        ::geteuid() == 0) {
      std::fprintf(stderr, "could not become an unprivileged user\n");
      ::_exit(3);
    }
    body();
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the unprivileged run failed (its failures are printed above); status " << status;
}

}  // namespace lorewell::testing
