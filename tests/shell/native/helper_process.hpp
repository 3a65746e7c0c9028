// A program a test starts for itself (a bus daemon, a virtual display) that announces itself on
// its first line of output; ended with the object.
#pragma once

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lorewell::testing {

// Construction blocks until the program has written its first line, so whoever holds the object
// can use what it announced, such as an address, at once.
class HelperProcess {
 public:
  explicit HelperProcess(std::vector<std::string> argv) {
    // These pointers refer to the strings in argv, which must stay unchanged until the spawn; the
    // list has to end with a null.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                                  nullptr, &pid_, nullptr, &out, nullptr, &error)) {
      std::string msg = error->message;
      g_error_free(error);
      throw std::runtime_error(argv[0] + ": " + msg);
    }
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') first_line_ += c;
    ::close(out);
    // The output ended, or its first line was blank. A destructor does not run when its
    // constructor throws, so the process is stopped here.
    if (first_line_.empty()) {
      stop();
      throw std::runtime_error(argv[0] + " did not start");
    }
  }
  ~HelperProcess() { stop(); }
  // A copy would stop the same process a second time.
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  const std::string& first_line() const { return first_line_; }

 private:
  void stop() {
    // Zero means nothing is running; kill() with 0 would signal the test's own process group.
    if (!pid_) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
    pid_ = 0;
  }
  GPid pid_ = 0;
  std::string first_line_;
};

}  // namespace lorewell::testing
