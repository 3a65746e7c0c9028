// The single-instance guard: one running instance per data directory, whichever host runs it,
// reached over a Unix socket in $XDG_RUNTIME_DIR (or the data directory when there is none). The
// instance also holds a lock file in the data directory itself, so a launch that finds no
// socket (started with another $XDG_RUNTIME_DIR) still finds the instance, and refuses to run. A
// later launch connects, hands over its arguments and working directory as one JSON object,
// receives the running instance's answer (one JSON object: serve mode gives a fresh one-time
// address there) and ends; the running instance receives the launch on the guard's own thread and
// must marshal it to the main loop itself. The socket accepts only processes of the same user.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "error.hpp"

namespace lorewell::shell {

struct Launch {
  std::vector<std::string> args;  // the whole command line, program path first
  std::string cwd;
};

// Where the guard of `data_dir` listens: a name derived from the data directory, so separate data
// directories (tests, portable copies) run separate instances.
std::filesystem::path instance_socket_path(const std::filesystem::path& data_dir);

// The lock file the running instance of `data_dir` holds (flock) for as long as it runs.
std::filesystem::path instance_lock_path(const std::filesystem::path& data_dir);

// What a running instance answers a later launch.
struct LaunchAnswer {
  std::string address;  // a fresh one-time address of serve mode; empty for the window
};

class SingleInstance {
 public:
  // Takes a later launch and gives the answer that launch receives.
  using Handler = std::function<LaunchAnswer(Launch)>;

  struct Outcome {
    // Null when another instance took the launch: the caller ends.
    std::unique_ptr<SingleInstance> guard;
    // The running instance's answer, when it took the launch.
    LaunchAnswer answer;
    // Why this launch must end without handing over: an instance runs on the data directory but
    // listens elsewhere. Empty otherwise.
    std::string refused;
  };

  // Hands `launch` to the instance listening on `socket`, or, when none answers and no other
  // process holds the lock of `data_dir`, becomes that instance: it takes over a stale socket
  // file, holds the lock and calls `on_launch` for each later launch. Fails only when the socket
  // or the lock can be neither reached nor created.
  static Result<Outcome> acquire(const std::filesystem::path& data_dir, const std::filesystem::path& socket,
                                 const Launch& launch, Handler on_launch);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(std::filesystem::path socket, int listen_fd, int data_lock_fd, Handler on_launch);
  void serve(std::stop_token stop);
  void answer(int conn);

  std::filesystem::path socket_;
  int listen_fd_;
  int data_lock_fd_;
  int wake_[2] = {-1, -1};
  Handler on_launch_;
  std::jthread thread_;
};

}  // namespace lorewell::shell
