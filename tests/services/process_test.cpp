#include "services/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace lorewell::services::process {
namespace {

using namespace std::chrono_literals;

Result<Outcome> sh(const std::string& script, Limits limits = {}) { return run("sh", {"-c", script}, limits); }

TEST(ProcessRun, CapturesBothStreamsAndTheExitCode) {
  auto r = sh("echo out; echo err >&2; read x; echo \"[$x]\"; exit 3");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->timed_out);
  // Standard input is empty, never the caller's.
  EXPECT_EQ(r->out, "out\n[]\n");
  EXPECT_EQ(r->err, "err\n");
}

TEST(ProcessRun, MissingProgramIsTheSystemText) {
  auto r = run("/nonexistent/program", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(r.error().detail(), "No such file or directory (os error 2)");
  EXPECT_FALSE(run("no-such-program-on-path", {}));
}

TEST(ProcessRun, TimeLimitKillsTheProgramAndWhatItStarted) {
  testing::TempDir dir;
  auto pid_file = dir / "child.pid";
  pid_t child = 0;
  // Whatever happens below, the sleep does not outlive the test (and a reused pid is left alone).
  struct EndChild {
    pid_t& pid;
    ~EndChild() {
      std::string command;
      if (pid > 0) std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/cmdline"), command);
      if (command.starts_with("sleep")) ::kill(pid, SIGKILL);
    }
  } end_child{child};
  // The check needs the child started before the limit: a limit that ended the shell before it
  // wrote the pid file is tried again, longer.
  for (auto limit = std::chrono::milliseconds(3s); child <= 0 && limit <= 24s; limit *= 2) {
    auto r = sh("sleep 60 & echo $! > '" + pid_file.string() + "'; wait", {.timeout = limit});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->timed_out);
    EXPECT_FALSE(r->exit_code);
    std::ifstream(pid_file) >> child;
  }
  ASSERT_GT(child, 0) << "the shell never wrote " << pid_file;
  // Gone, or a zombie waiting for its new parent; a killed process may take a moment to get there.
  std::string state;
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, comm;
    if (!(stat >> pid >> comm >> state) || state == "Z") break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(state.empty() || state == "Z") << state;
}

TEST(ProcessRun, EndsWithTheProgramEvenWhenAChildHoldsTheOutput) {
  testing::TempDir dir;
  auto pid_file = dir / "child.pid";
  auto started = std::chrono::steady_clock::now();
  auto r = sh("sleep 60 & echo $! > '" + pid_file.string() + "'; echo done", {.timeout = 30s});
  // The sleep outlives the program on purpose; end it here.
  pid_t child = 0;
  std::ifstream(pid_file) >> child;
  if (child > 0) kill(child, SIGKILL);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  EXPECT_GT(child, 0);
}

TEST(ProcessRun, OutputBeyondTheCapIsDropped) {
  auto r = sh("head -c 3000000 /dev/zero", {.max_output = 1000});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.size(), 1000u);
}

}  // namespace
}  // namespace lorewell::services::process
