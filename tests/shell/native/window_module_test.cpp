// The program as built: with a display it opens its window through the window module beside it;
// in serve mode it never loads the window's libraries, which would cost most of its start.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/native/virtual_display.hpp"
#include "support/source_paths.hpp"
#include "support/temp_dir.hpp"

namespace lorewell::testing {
namespace {

// The program started on its own data, runtime and configuration folders; ended (SIGTERM) with
// the object unless the test ended it.
class Program {
 public:
  Program(const TempDir& dir, std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env)
      : log_(dir.path() / "data" / "logs" / "lorewell.log") {
    std::filesystem::create_directories(dir.path() / "run");
    ::chmod((dir.path() / "run").c_str(), 0700);
    env.emplace_back("LOREWELL_DATA_DIR", (dir.path() / "data").string());
    env.emplace_back("XDG_RUNTIME_DIR", (dir.path() / "run").string());
    env.emplace_back("XDG_CONFIG_HOME", (dir.path() / "config").string());
    env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    gchar** envp = g_get_environ();
    envp = g_environ_unsetenv(envp, "DISPLAY");
    envp = g_environ_unsetenv(envp, "WAYLAND_DISPLAY");
    for (const auto& [name, value] : env) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
    argv.insert(argv.begin(), (binary_dir() / "lorewell").string());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    GError* error = nullptr;
    bool spawned = g_spawn_async(
        nullptr, args.data(), envp,
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, &pid_, &error);
    g_strfreev(envp);
    if (!spawned) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  ~Program() {
    if (pid_) (void)end();
  }

  // Waits until the log has `line`, or the program has ended, or a minute has passed.
  bool logged(const std::string& line) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         std::chrono::steady_clock::now() < until;) {
      if (read_file(log_).find(line) != std::string::npos) return true;
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string maps() const { return read_file("/proc/" + std::to_string(pid_) + "/maps"); }
  std::string log() const { return read_file(log_); }

  // SIGTERM and the exit status, or -1 when it did not end normally.
  int end() {
    if (pid_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, &status_, 0);
      pid_ = 0;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  std::filesystem::path log_;
  GPid pid_ = 0;
  int status_ = 0;
};

TEST(ProgramAsBuilt, OpensItsWindowThroughTheWindowModule) {
  VirtualDisplay display;
  TempDir dir;
  Program program(dir, {}, display.environment());
  // Either tray line: with a host the icon is set up, without one the log says so.
  ASSERT_TRUE(program.logged("系统托盘")) << program.log();
  EXPECT_NE(program.maps().find("/lorewell-window.so"), std::string::npos);
  EXPECT_EQ(program.end(), 0) << program.log();
}

TEST(ProgramAsBuilt, ServeModeLoadsNoWindowLibraries) {
  TempDir dir;
  Program program(dir, {"--serve"}, {});
  ASSERT_TRUE(program.logged("[sync-scheduler] 启动")) << program.log();
  std::string maps = program.maps();
  for (const char* library : {"lorewell-window.so", "libgtk-3", "libwebkit2gtk", "libayatana-appindicator"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  EXPECT_EQ(program.end(), 0) << program.log();
}

}  // namespace
}  // namespace lorewell::testing
