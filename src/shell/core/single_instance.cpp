/*
 * Makes launches on one data directory share a single running process, talking over a Unix stream
 * socket with one JSON object each way. acquire() serialises competing launches on a lock file
 * beside the socket, then tries to connect: success hands the launch over, while a missing or
 * refusing socket leads on to the data directory's lock and to listening. The resulting guard owns
 * the listening socket, the data lock and a thread that takes connections one after another. Each
 * connection is read to its end, parsed, passed to the handler and answered. Destruction stops
 * that thread before the descriptors go.
 */
#include "shell/core/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "util/json.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace lorewell::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "lorewell_lib";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kAckTimeoutMs = 5000;
constexpr int kReadTimeoutMs = 2000;

// Owns one descriptor and closes it on every return path; -1 means none. release() gives up
// ownership without closing, which is how acquire() passes descriptors on to the guard.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

AppError io_error(std::string_view what, const fs::path& path, int err) {
  return AppError::io(fmt::format("{} {}: {}", what, path.string(), os_error_text({err, std::system_category()})));
}

// The kernel records the peer's user id for a Unix socket, so nothing the peer sends can change
// it. A failed lookup counts as another user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send() may take only part of the data, so the loop drops what went out and continues.
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side, the limit or the timeout; false on the latter two.
bool read_to_end(int fd, std::string& out, int timeout_ms) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The timeout starts anew for each wait, so it limits the silence between pieces and not the
    // whole transfer.
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after appending: exactly 1048576 bytes still pass, and the text can overshoot by
    // less than one buffer before it is refused.
    if (out.size() > kMaxMessage) return false;
  }
}

Result<Launch> parse_launch(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(AppError::json(value.error()));
  if (!value->is_object()) return std::unexpected(AppError::json("expected an object"));
  // A missing key is read as a null value, so absent and mistyped arguments take the same path
  // through json::read.
  auto args = json::read<std::vector<std::string>>(value->value("args", Json()));
  if (!args) return std::unexpected(AppError::json("args: " + args.error()));
  auto cwd = json::read<std::string>(value->value("cwd", Json()));
  if (!cwd) return std::unexpected(AppError::json("cwd: " + cwd.error()));
  return Launch{std::move(*args), std::move(*cwd)};
}

std::optional<sockaddr_un> unix_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The terminating zero must fit too: with the 108-byte sun_path of Linux, a path of 107 bytes is
  // the longest accepted.
  if (s.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Sends the launch to the instance on `fd` and waits for its answer.
LaunchAnswer hand_over(int fd, const Launch& launch) {
  Json message = {{"args", launch.args}, {"cwd", launch.cwd}};
  std::string text;
  // Closing the sending side is what tells the other end the message is complete, as its
  // read_to_end() waits for that. The receiving side stays open for the answer.
  if (write_all(fd, json::dump(message)) && ::shutdown(fd, SHUT_WR) == 0 && read_to_end(fd, text, kAckTimeoutMs)) {
    auto answer = json::parse(text);
    if (answer && answer->is_object()) {
      auto address = answer->find("address");
      return {address != answer->end() && address->is_string() ? address->get<std::string>() : std::string()};
    }
  }
  log::warn(kTarget, "[single-instance] 运行中的实例未确认收到启动参数");
  return {};
}

}  // namespace

fs::path instance_socket_path(const fs::path& data_dir) {
  // FNV-1a over the data directory: a short, stable name.
  std::error_code ec;
  fs::path dir = fs::weakly_canonical(data_dir, ec);
  if (ec) dir = fs::absolute(data_dir, ec);
  dir = dir.lexically_normal();
  // A trailing slash would change the hash: "/data/x/" has no filename and becomes "/data/x", so
  // both spellings give the same socket name.
  if (!dir.has_filename() && dir.has_parent_path()) dir = dir.parent_path();
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : dir.native()) hash = (hash ^ c) * 0x100000001b3ull;
  std::string name = fmt::format("{}-{:016x}.sock", paths::kBundleId, hash);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && fs::is_directory(runtime, ec)) return fs::path(runtime) / name;
  return data_dir / "instance.sock";
}

fs::path instance_lock_path(const fs::path& data_dir) { return data_dir / "instance.lock"; }

Result<SingleInstance::Outcome> SingleInstance::acquire(const fs::path& data_dir, const fs::path& socket,
                                                        const Launch& launch, Handler on_launch) {
  auto addr = unix_address(socket);
  if (!addr) return std::unexpected(AppError::io("socket path too long: " + socket.string()));
  std::error_code ec;
  fs::create_directories(socket.parent_path(), ec);

  // The lock makes "nobody answers, so I listen" one step across processes started together.
  fs::path lock_path = socket;
  lock_path += ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) return std::unexpected(io_error("cannot open", lock_path, errno));
  // Blocks until a competing launch leaves acquire(). The lock goes when the descriptor closes on
  // return, so it also covers the wait for an answer in hand_over().
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(io_error("cannot lock", lock_path, errno));
  }

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(io_error("cannot create socket", socket, errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
    if (!same_user(fd.get())) return std::unexpected(AppError::io("socket of another user: " + socket.string()));
    // The null guard tells the caller to end, even if no answer came back and the address is
    // empty.
    return Outcome{nullptr, hand_over(fd.get(), launch)};
  }
  // ENOENT means there is no socket file, ECONNREFUSED that the file has no listener behind it.
  // Other errors prove neither, so they must not lead to the unlink below.
  if (errno != ECONNREFUSED && errno != ENOENT) return std::unexpected(io_error("cannot connect", socket, errno));

  // Nobody listens here; an instance started with another runtime directory still holds the data
  // directory's lock (a crashed one holds nothing).
  const fs::path data_lock_path = instance_lock_path(data_dir);
  Fd data_lock(::open(data_lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (data_lock.get() < 0) return std::unexpected(io_error("cannot open", data_lock_path, errno));
  // Must not block, because the holder keeps this lock for as long as it runs.
  while (::flock(data_lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(io_error("cannot lock", data_lock_path, errno));
    Outcome refused;
    refused.refused = fmt::format(
        "另一个 Lorewell 实例正在使用数据目录 {}，但无法把本次启动交给它（它以不同的 XDG_RUNTIME_DIR 启动）。"
        "同一数据目录只能运行一个实例，本次启动已退出。",
        data_dir.string());
    return refused;
  }

  // A socket file left by a crashed instance is taken over.
  ::unlink(socket.c_str());
  // bind() fails while the file exists, hence the unlink before it. The socket whose connect
  // failed is reused here as the listener.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(io_error("cannot bind", socket, errno));
  ::chmod(socket.c_str(), 0600);
  if (::listen(fd.get(), 8) != 0) return std::unexpected(io_error("cannot listen on", socket, errno));
  auto guard = std::unique_ptr<SingleInstance>(
      new SingleInstance(socket, fd.release(), data_lock.release(), std::move(on_launch)));
  return Outcome{std::move(guard), {}};
}

SingleInstance::SingleInstance(fs::path socket, int listen_fd, int data_lock_fd, Handler on_launch)
    : socket_(std::move(socket)), listen_fd_(listen_fd), data_lock_fd_(data_lock_fd), on_launch_(std::move(on_launch)) {
  // Without a pipe both ends stay -1, and serve() looks for the stop request every 200 ms instead.
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  // Started last, since serve() reads the members set above.
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

SingleInstance::~SingleInstance() {
  thread_.request_stop();
  // The stop request comes before this byte, so the woken thread already sees it. The join then
  // waits for a running handler, which therefore must not wait for the destroying thread.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  ::unlink(socket_.c_str());
  // Last: a launch that finds no socket from now on runs itself.
  ::close(data_lock_fd_);
}

void SingleInstance::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, wake_[0] >= 0 ? -1 : 200);
    if (ready < 0 && errno != EINTR) return;
    if (stop.stop_requested()) return;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      Fd conn(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() >= 0) answer(conn.get());
    }
  }
}

// The caller keeps ownership of the connection. Returning early closes it without a reply, and the
// launching process then ends up with an empty answer.
void SingleInstance::answer(int conn) {
  if (!same_user(conn)) {
    log::warn(kTarget, "[single-instance] 拒绝其他用户的连接");
    return;
  }
  std::string text;
  if (!read_to_end(conn, text, kReadTimeoutMs)) {
    log::warn(kTarget, "[single-instance] 新实例的启动参数不完整");
    return;
  }
  auto launch = parse_launch(text);
  if (!launch) {
    log::warn(kTarget, "[single-instance] 无法读取新实例的启动参数: {}", launch.error().text());
    return;
  }
  // The launching process waits at most kAckTimeoutMs for the reply, so a handler slower than 5
  // seconds has its address lost.
  LaunchAnswer answer = on_launch_ ? on_launch_(std::move(*launch)) : LaunchAnswer{};
  Json reply = Json::object();
  if (!answer.address.empty()) reply["address"] = answer.address;
  write_all(conn, json::dump(reply));
}

}  // namespace lorewell::shell
