/*
 * Runs the single-instance guard over real Unix sockets in temporary directories. A launch ends in
 * one of three ways: it gets a guard and becomes the running instance, it hands its arguments over
 * and gets an answer back, or it is refused with a reason. The fixture puts the socket inside a
 * fresh data directory and supplies an inbox. The guard's thread fills that inbox while the test's
 * thread waits on it. A guard has to stay alive for as long as later launches are meant to find
 * the instance, so tests hold it in a local variable and reset it to end the instance.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/core/single_instance.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace lorewell::shell {
namespace {

// Collects the launches a running instance receives on its guard thread.
class Inbox {
 public:
  // The address is copied into the lambda, but the inbox is only pointed to, so it must outlive
  // every guard that holds this handler. Guards kept as locals of a test body are gone before the
  // fixture's members are.
  SingleInstance::Handler handler(std::string address = {}) {
    return [this, address](Launch launch) {
      std::lock_guard lock(mutex_);
      launches_.push_back(std::move(launch));
      cv_.notify_all();
      return LaunchAnswer{address};
    };
  }
  // Waits until `n` launches arrived (or a few seconds passed) and returns them.
  std::vector<Launch> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so launches that arrived earlier count at once. A
    // timeout is not reported here: the caller gets a shorter list and must check its size.
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return launches_.size() >= n; });
    // The copy is made while the lock is still held, so the guard thread cannot grow the vector
    // meanwhile.
    return launches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Launch> launches_;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::filesystem::path socket() const { return dir.path() / "i.sock"; }
  std::unique_ptr<SingleInstance> become_primary() {
    // EXPECT is used rather than ASSERT because ASSERT can only return from a void function. A
    // failed acquire therefore gives the caller a null pointer.
    auto r = SingleInstance::acquire(dir.path(), socket(), {{"lorewell"}, "/"}, inbox.handler());
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    EXPECT_TRUE(r && r->guard);
    return r ? std::move(r->guard) : nullptr;
  }
  testing::TempDir dir;
  Inbox inbox;
};

TEST_F(SingleInstanceTest, ASecondLaunchHandsItsArgumentsAndDirectoryOver) {
  auto primary = become_primary();
  // A space, non-ASCII text and an empty last argument must all cross the socket unchanged.
  Launch second{{"/usr/bin/lorewell", "--flag", "笔记 one.md", ""}, "/home/u/文档"};
  // This handler would run only if the second launch became the listener, so reaching it is a
  // failure.
  auto r = SingleInstance::acquire(dir.path(), socket(), second, [](Launch) {
    ADD_FAILURE() << "the second launch listens";
    return LaunchAnswer{};
  });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->guard);
  // The fixture's handler was made with the default empty address, and that is what comes back as
  // the answer.
  EXPECT_EQ(r->answer.address, "");
  auto got = inbox.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, second.args);
  EXPECT_EQ(got[0].cwd, second.cwd);
}

TEST_F(SingleInstanceTest, TheRunningInstancesAnswerReachesTheSecondLaunch) {
  // The result r0 keeps owning the guard, so the instance goes on answering until the test ends.
  auto r0 = SingleInstance::acquire(dir.path(), socket(), {{"lorewell", "--serve"}, "/"},
                                    inbox.handler("http://127.0.0.1:9/?token=ab"));
  ASSERT_TRUE(r0 && r0->guard);
  auto r = SingleInstance::acquire(dir.path(), socket(), {{"lorewell", "--serve"}, "/"}, nullptr);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->guard);
  EXPECT_EQ(r->answer.address, "http://127.0.0.1:9/?token=ab");
}

TEST_F(SingleInstanceTest, LaunchesStartedTogetherElectExactlyOneInstance) {
  constexpr int kLaunches = 6;
  // Each thread writes its own slot, so no lock is needed. The slots also keep the winner's guard
  // alive until every thread has joined; if it ended with its thread, a late launch could become a
  // second instance.
  std::vector<std::unique_ptr<SingleInstance>> guards(kLaunches);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLaunches; ++i) {
    threads.emplace_back([&, i] {
      auto r = SingleInstance::acquire(dir.path(), socket(), {{"lorewell", std::to_string(i)}, "/"}, inbox.handler());
      ASSERT_TRUE(r) << r.error().text();
      guards[i] = std::move(r->guard);
    });
  }
  for (auto& t : threads) t.join();
  int primaries = 0;
  for (auto& g : guards) primaries += g != nullptr;
  EXPECT_EQ(primaries, 1);
  // With six launches, one gets the guard and the other five must each have reached the shared
  // inbox.
  EXPECT_EQ(inbox.wait_for(kLaunches - 1).size(), static_cast<std::size_t>(kLaunches - 1));
}

TEST_F(SingleInstanceTest, ASocketLeftByACrashedInstanceIsTakenOver) {
  {
    // Binding creates the socket file, and closing the descriptor does not remove it, which is the
    // state a crash leaves behind.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the file stays, nobody listens
  }
  ASSERT_TRUE(std::filesystem::exists(socket()));
  auto primary = become_primary();
  auto second = SingleInstance::acquire(dir.path(), socket(), {{"lorewell", "x.md"}, "/"}, nullptr);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->guard);
  // The second launch arriving here shows that the new instance really listens at the path that
  // was taken over.
  EXPECT_EQ(inbox.wait_for(1).size(), 1u);
}

TEST_F(SingleInstanceTest, AfterTheInstanceEndsTheNextLaunchRunsItself) {
  // The temporary guard is destroyed at once. The path is checked before the next acquire, which
  // would create the socket again.
  become_primary().reset();
  EXPECT_FALSE(std::filesystem::exists(socket()));
  EXPECT_NE(become_primary(), nullptr);
}

TEST_F(SingleInstanceTest, AMalformedHandOverIsDroppedAndTheGuardKeepsServing) {
  log::ScopedCapture capture;
  auto primary = become_primary();
  // In order: text that is not JSON, args that is not an array, cwd that is not a string, and a
  // top level that is not an object.
  for (std::string junk : {"not json", R"({"args": "a.md", "cwd": "/"})", R"({"args": ["a"], "cwd": 5})", "[]"}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    ::shutdown(fd, SHUT_WR);
    char buf[8];
    // The write side is shut first, so the instance sees the end of the message. A read of 0 means
    // it closed the connection without sending a byte.
    EXPECT_EQ(::read(fd, buf, sizeof buf), 0) << junk;  // no receipt for a refused hand-over
    ::close(fd);
  }
  ASSERT_TRUE(SingleInstance::acquire(dir.path(), socket(), {{"lorewell", "ok.md"}, "/"}, nullptr));
  auto got = inbox.wait_for(1);
  // Exactly one launch arrived, so none of the four malformed messages reached the handler. Each
  // of them left one log message instead.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args.back(), "ok.md");
  EXPECT_EQ(capture->messages("lorewell_lib").size(), 4u);
}

// A launch with another runtime directory finds no socket, but the data directory's lock: it
// neither runs nor hands over, and says why. Another data directory runs; so does the same one
// once the instance has ended, or died.
TEST_F(SingleInstanceTest, AnotherRuntimeDirectoryDoesNotMakeASecondInstance) {
  testing::TempDir other_runtime, other_data;
  const std::filesystem::path elsewhere = other_runtime.path() / "i.sock";
  auto primary = become_primary();
  auto refused = SingleInstance::acquire(dir.path(), elsewhere, {{"lorewell", "x.md"}, "/"}, [](Launch) {
    ADD_FAILURE() << "the refused launch listens";
    return LaunchAnswer{};
  });
  ASSERT_TRUE(refused) << refused.error().text();
  EXPECT_FALSE(refused->guard);
  EXPECT_NE(refused->refused.find(dir.path().string()), std::string::npos) << refused->refused;
  EXPECT_NE(refused->refused.find("只能运行一个实例"), std::string::npos) << refused->refused;
  EXPECT_FALSE(std::filesystem::exists(elsewhere));

  // The refused launch left this socket path unused, so an instance for other data can take it.
  // Its guard is released to free the path for the acquire further down.
  auto separate = SingleInstance::acquire(other_data.path(), elsewhere, {{"lorewell"}, "/"}, nullptr);
  ASSERT_TRUE(separate && separate->guard);
  separate->guard.reset();

  primary.reset();
  auto after = SingleInstance::acquire(dir.path(), elsewhere, {{"lorewell"}, "/"}, nullptr);
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_TRUE(after->guard);
  EXPECT_TRUE(after->refused.empty());
  after->guard.reset();

  // An instance killed in another process leaves its lock to the next launch.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Every guard has been released before the fork, so the child has to acquire the directory
  // itself. SIGKILL then ends it without running destructors, so its guard gets no chance to clean
  // up.
  pid_t pid = ::fork();
  if (pid == 0) {
    auto r = SingleInstance::acquire(dir.path(), socket(), {{"lorewell"}, "/"}, nullptr);
    char c = r && r->guard ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::raise(SIGKILL);
  }
  char c = 0;
  // The read blocks until the child has tried to acquire. Only a 'y' proves there was a guard to
  // lose.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(c, 'y');
  // Waiting for the child makes sure its process is gone before the directory is acquired again.
  int status = 0;
  ::waitpid(pid, &status, 0);
  auto again = SingleInstance::acquire(dir.path(), elsewhere, {{"lorewell"}, "/"}, nullptr);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->guard);
}

TEST(SingleInstancePath, OnePerDataDirectoryInTheRuntimeDirectory) {
  testing::TempDir runtime;
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
  // pointer only tells whether the variable was set.
  std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto a = instance_socket_path("/data/a"), a2 = instance_socket_path("/data/a/"), b = instance_socket_path("/data/b");
  EXPECT_EQ(a.parent_path(), runtime.path());
  EXPECT_EQ(a, a2);
  EXPECT_NE(a, b);
  ::setenv("XDG_RUNTIME_DIR", "/no/such/runtime/dir", 1);
  // With no usable runtime directory, the socket goes into the data directory itself.
  EXPECT_EQ(instance_socket_path("/data/a"), std::filesystem::path("/data/a/instance.sock"));
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstancePath, ASocketPathTooLongForTheSystemIsAnError) {
  testing::TempDir data;
  // The path is 205 characters long ("/tmp/" and 200 more), while Linux gives sun_path 108 bytes.
  // It must be refused, not cut short.
  auto r = SingleInstance::acquire(data.path(), std::filesystem::path("/tmp") / std::string(200, 'x'),
                                   {{"lorewell"}, "/"}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("too long"), std::string::npos);
}

}  // namespace
}  // namespace lorewell::shell
