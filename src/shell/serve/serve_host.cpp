/*
 * Runs the shell behind a local server and takes in later launches on the same data directory.
 * claim_instance comes first and installs on_launch as the guard's callback, open starts the
 * server, started prints the address and publishes the shell, and close withdraws both. A launch
 * that arrives before started is kept in waiting_ and run there; a later one is posted to the main
 * loop. mutex_ covers the flags, shell_ and waiting_, which both threads use.
 */
#include "shell/serve/serve_host.hpp"

#include <glib.h>

#include <chrono>
#include <cstdio>

#include "shell/core/main_loop.hpp"
#include "shell/core/second_launch.hpp"
#include "shell/core/shell.hpp"
#include "shell/serve/file_chooser.hpp"
#include "shell/serve/serve_pages.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace lorewell::shell {

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib::shell::serve";
// How long a later launch waits for this instance's server to listen.
constexpr auto kListeningWait = std::chrono::seconds(3);
constexpr guint kAddressDelayMs = 200;

}  // namespace

ServeHost::ServeHost() : dialogs_(make_serve_dialogs()) {}

ServeHost::~ServeHost() {
  {
    std::lock_guard lock(mutex_);
    // Wakes an on_launch that is still waiting for the server, so it does not sit out its three
    // seconds.
    closed_ = true;
    listening_cv_.notify_all();
  }
  guard_.reset();
  *self_ = nullptr;
  server_.reset();
}

std::shared_ptr<Notifier> ServeHost::notifier() { return notifier_; }

// Both an error and a guard mean this process runs; a refusal text ends it. The answer is read
// only when neither guard nor refusal came back, which means the launch was handed over.
Host::Claim ServeHost::claim_instance(const LaunchArgs& args) {
  Launch launch{args.argv, args.cwd.string()};
  auto outcome = SingleInstance::acquire(paths::data_dir(), instance_socket_path(paths::data_dir()), launch,
                                         [this](Launch later) { return on_launch(std::move(later)); });
  if (!outcome) {
    // Better two instances than none: run unguarded.
    log::warn(kLogTarget, "[single-instance] 单实例检查不可用: {}", outcome.error().text());
    return Claim::Run;
  }
  if (outcome->guard) {
    guard_ = std::move(outcome->guard);
    return Claim::Run;
  }
  if (!outcome->refused.empty()) {
    log::warn(kLogTarget, "[single-instance] {}", outcome->refused);
    std::fprintf(stderr, "%s\n", outcome->refused.c_str());
    return Claim::Refused;
  }
  // Another instance runs on this data directory; its fresh address goes to the terminal.
  if (!outcome->answer.address.empty()) {
    std::fprintf(stdout, "%s\n", outcome->answer.address.c_str());
  } else {
    std::fprintf(stderr, "Lorewell already runs for this data directory; the launch was handed to it.\n");
  }
  std::fflush(stdout);
  return Claim::HandedOver;
}

LaunchAnswer ServeHost::on_launch(Launch launch) {
  std::unique_lock lock(mutex_);
  // The wait releases the mutex, so open can set listening_ meanwhile. After a timeout or a close
  // the address stays empty, and the launching process prints its "already runs" line instead.
  listening_cv_.wait_for(lock, kListeningWait, [&] { return listening_ || closed_; });
  LaunchAnswer answer;
  if (listening_ && server_) answer.address = server_->new_address();
  if (!shell_) {
    waiting_.push_back(std::move(launch));
  } else {
    std::weak_ptr<ServeHost*> self = self_;
    shell_->loop().post([self, launch = std::move(launch)] {
      auto host = self.lock();
      if (!host || !*host) return;
      Shell* shell;
      {
        // Read again when the task runs, since close may have cleared shell_ after the post. The
        // lock ends before the launch is handled, so on_launch is not held up by it.
        std::lock_guard lock((*host)->mutex_);
        shell = (*host)->shell_;
      }
      if (shell) on_second_instance(shell->app(), nullptr, launch.args, launch.cwd);
    });
  }
  return answer;
}

Result<void> ServeHost::open(Shell& shell) {
  server_ = std::make_unique<ServeServer>(shell);
  // Port 0 lets the system pick a free port, which the server reads back for its addresses. If the
  // start fails, listening_ stays false.
  auto started = server_->start(0);
  if (started) {
    std::lock_guard lock(mutex_);
    listening_ = true;
    listening_cv_.notify_all();
  }
  return started;
}

void ServeHost::started(Shell& shell) {
  // The address carries the token: it goes to the terminal only, never to the log file.
  // A moment later, after the start-up lines of the background tasks: the address comes last.
  auto* weak = new std::weak_ptr<ServeHost*>(self_);
  GSource* print = g_timeout_source_new(kAddressDelayMs);
  g_source_set_callback(
      print,
      [](gpointer data) -> gboolean {
        auto host = static_cast<std::weak_ptr<ServeHost*>*>(data)->lock();
        // The host may be gone or the server closed within the 200 ms; then nothing is printed.
        if (host && *host && (*host)->server_) {
          std::fputs(address_lines((*host)->server_->address()).c_str(), stdout);
          std::fflush(stdout);
        }
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<ServeHost*>*>(data); });
  g_source_attach(print, shell.loop().context());
  // The context holds its own reference since the attach, so this gives up only the local one.
  g_source_unref(print);
  std::vector<Launch> waiting;
  {
    // Publishing the shell and emptying the queue under one lock leaves no gap: a launch is either
    // queued before this and run below, or it sees shell_ and posts itself.
    std::lock_guard lock(mutex_);
    shell_ = &shell;
    waiting.swap(waiting_);
  }
  for (const auto& launch : waiting) on_second_instance(shell.app(), nullptr, launch.args, launch.cwd);
}

void ServeHost::close(Shell&) {
  // No later launch reaches a server or shell that is going away.
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    listening_ = false;
    shell_ = nullptr;
    listening_cv_.notify_all();
  }
  // The guard goes before the server, because its callback asks the server for addresses.
  guard_.reset();
  if (server_) server_->stop();
  server_.reset();
}

}  // namespace lorewell::shell
