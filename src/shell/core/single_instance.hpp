// The single-instance guard: one running instance per data directory, whichever host runs it,
// reached over a Unix socket in $XDG_RUNTIME_DIR (or the data directory when there is none). A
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
  };

  // Hands `launch` to the instance listening on `socket`, or, when none answers, becomes that
  // instance: it takes over a stale socket file and calls `on_launch` for each later launch.
  // Fails only when the socket can be neither reached nor created.
  static Result<Outcome> acquire(const std::filesystem::path& socket, const Launch& launch, Handler on_launch);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(std::filesystem::path socket, int listen_fd, Handler on_launch);
  void serve(std::stop_token stop);
  void answer(int conn);

  std::filesystem::path socket_;
  int listen_fd_;
  int wake_[2] = {-1, -1};
  Handler on_launch_;
  std::jthread thread_;
};

}  // namespace lorewell::shell
