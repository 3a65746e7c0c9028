// The GLib main context that owns the user interface: window, dialog, tray and page-delivery calls
// run on it (GTK's default context in the native host, a bare GMainLoop in serve mode). post() and
// run_sync() may be called from any thread; the task runs on the thread that iterates the context.
#pragma once

#include <glib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

namespace lorewell::shell {

class MainLoop {
 public:
  // `context` null means the default main context. The loop does not take the context over until
  // run() is called.
  explicit MainLoop(GMainContext* context = nullptr);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Queues the task; it runs on the loop thread in the order posted.
  void post(std::function<void()> task);
  // Runs the task on the loop thread and waits for it; on the loop thread itself it runs at once.
  // REQUIRES: the loop is running (or will run) on another thread, else this never returns.
  void run_sync(const std::function<void()>& task);
  // True on the thread that currently iterates the context.
  bool is_loop_thread() const;

  // Iterates the context on the calling thread until quit(); returns the code given to quit().
  int run();
  // Ends run() with `code`; any thread. A quit before run() makes run() return at once.
  void quit(int code);
  bool quit_requested() const { return quit_requested_.load(); }

  GMainContext* context() const { return context_; }

 private:
  static gboolean drain(gpointer self);

  GMainContext* context_;
  GMainLoop* loop_;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> quit_requested_{false};
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  GSource* source_ = nullptr;  // the pending drain, when one is attached
};

}  // namespace lorewell::shell
