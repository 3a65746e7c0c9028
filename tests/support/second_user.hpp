// Another local account, for tests that play a second user of the machine against this one: made
// with useradd when the tests run as root and removed after; without root there is none, and the
// test says so when it skips.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace lorewell::testing {

class SecondUser {
 public:
  SecondUser() {
    if (::geteuid() != 0) {
      why_ = "not running as root, so no throw-away second account can be made";
      return;
    }
    name_ = "lwtest" + std::to_string(::getpid());
    // Other test processes may hold the account files' lock for a moment.
    for (int attempt = 0; attempt < 20 && !made_; ++attempt) {
      std::string command = "useradd --system --no-create-home --shell /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
      made_ = std::system(command.c_str()) == 0;
      if (!made_) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const passwd* entry = made_ ? ::getpwnam(name_.c_str()) : nullptr;
    if (!entry) {
      why_ = "useradd could not make a second account";
      return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
  }
  ~SecondUser() {
    if (!made_) return;
    for (int attempt = 0; attempt < 20; ++attempt) {
      std::string command = "userdel " + name_ + " >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::fprintf(stderr, "could not remove the test account %s\n", name_.c_str());
  }
  SecondUser(const SecondUser&) = delete;
  SecondUser& operator=(const SecondUser&) = delete;

  bool ready() const { return uid_ != 0; }
  // Why there is no account (for the skip's note).
  const std::string& why() const { return why_; }
  uid_t uid() const { return uid_; }

  // Starts `body` in a child process that has become this account; `wait` gives its outcome.
  pid_t start(const std::function<void()>& body) const {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0 || ::geteuid() != uid_) {
        std::fprintf(stderr, "could not become the second account\n");
        ::_exit(3);
      }
      body();
      std::fflush(nullptr);
      ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return pid;
  }
  // Whether the child ended without a failure (its failures are printed by itself).
  static bool wait(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  bool run(const std::function<void()>& body) const { return wait(start(body)); }

 private:
  std::string name_;
  std::string why_;
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace lorewell::testing
