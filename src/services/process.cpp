/*
 * Starts a child in a process group of its own with its output on two pipes, then alternates
 * between peeking for its exit and polling the pipes until it ends or the deadline passes. After
 * that the order is fixed: leftover output is drained, the group is killed, and the child is
 * reaped last.
 */
#include "services/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "error.hpp"

extern char** environ;

namespace lorewell::services::process {

namespace {

using Clock = std::chrono::steady_clock;

// A closed end becomes -1, so run can close the write ends early and the destructor won't close
// the same descriptor number twice.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { close_both(); }
  void close_end(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  void close_both() {
    close_end(0);
    close_end(1);
  }
};

AppError sys_error(int err) { return AppError::io(std::error_code(err, std::system_category())); }

// Reads what is ready on the pipe; false at end of file.
bool drain(int fd, std::string& into, std::size_t max) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // With max 100 and 90 bytes held, a read of 50 keeps 10; later reads keep 0 but still empty
      // the pipe.
      std::size_t keep = into.size() < max ? std::min(max - into.size(), static_cast<std::size_t>(n)) : 0;
      into.append(buf, keep);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // An empty pipe whose writer is still there gives true; any other read error is treated like
    // end of file.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

}  // namespace

Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Limits& limits) {
  Pipe out, err;
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) return std::unexpected(sys_error(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A group of its own, so that the time limit reaches every process the program starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means the child's own pid becomes the group id, which the kill of -pid relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals are inherited across exec, so both are reset for the child.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(sys_error(rc));
  // While the parent holds a write end, reads on that pipe can never report end of file.
  out.close_end(1);
  err.close_end(1);
  ::fcntl(out.fd[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err.fd[0], F_SETFL, O_NONBLOCK);

  Outcome outcome;
  const auto deadline = Clock::now() + limits.timeout;
  bool open[2] = {true, true};
  int fds_in[2] = {out.fd[0], err.fd[0]};
  std::string* into[2] = {&outcome.out, &outcome.err};
  bool exited = false;
  for (;;) {
    // Peek without reaping: the group id stays reserved until the kill below.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      exited = true;
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      outcome.timed_out = true;
      break;
    }
    pollfd fds[2];
    int index[2];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        index[n] = i;
        fds[n++] = {fds_in[i], POLLIN, 0};
      }
    // The 50 ms cap lets an exit be noticed while the pipes are silent; once both are closed, n is
    // 0 and this is just a sleep.
    int ready = ::poll(fds, n, static_cast<int>(std::min<long long>(left, 50)));
    if (ready <= 0) continue;
    for (nfds_t k = 0; k < n; ++k)
      if (fds[k].revents) open[index[k]] = drain(fds[k].fd, *into[index[k]], limits.max_output);
  }
  if (exited)
    for (int i = 0; i < 2; ++i)
      if (open[i]) drain(fds_in[i], *into[i], limits.max_output);
  // Ends the program at the time limit, and whatever it left running in its group in any case.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that exits by itself just after the deadline still gets no exit code.
  if (!outcome.timed_out && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

}  // namespace lorewell::services::process
