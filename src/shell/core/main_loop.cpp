#include "shell/core/main_loop.hpp"

#include <future>

namespace lorewell::shell {

MainLoop::MainLoop(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())),
      loop_(g_main_loop_new(context_, FALSE)) {}

MainLoop::~MainLoop() {
  {
    std::lock_guard lock(mutex_);
    if (source_) {
      g_source_destroy(source_);
      g_source_unref(source_);
      source_ = nullptr;
    }
    tasks_.clear();
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

// One queue drained by one idle source keeps the tasks in the order posted. Only the tasks present
// when a dispatch starts run in it, so a stream of posts cannot starve the window's own events.
gboolean MainLoop::drain(gpointer self_ptr) {
  auto* self = static_cast<MainLoop*>(self_ptr);
  std::size_t count;
  {
    std::lock_guard lock(self->mutex_);
    count = self->tasks_.size();
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::function<void()> task;
    {
      std::lock_guard lock(self->mutex_);
      task = std::move(self->tasks_.front());
      self->tasks_.pop_front();
    }
    task();
  }
  std::lock_guard lock(self->mutex_);
  if (!self->tasks_.empty()) return G_SOURCE_CONTINUE;
  g_source_unref(self->source_);
  self->source_ = nullptr;
  return G_SOURCE_REMOVE;
}

void MainLoop::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (source_) return;
  source_ = g_idle_source_new();
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_callback(source_, &MainLoop::drain, this, nullptr);
  g_source_attach(source_, context_);
}

void MainLoop::run_sync(const std::function<void()>& task) {
  if (is_loop_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  post([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

bool MainLoop::is_loop_thread() const { return g_main_context_is_owner(context_); }

int MainLoop::run() {
  if (!quit_requested_.load()) g_main_loop_run(loop_);
  return exit_code_.load();
}

void MainLoop::quit(int code) {
  exit_code_.store(code);
  quit_requested_.store(true);
  // A quit that lands between run()'s check and the loop's start is caught by this task.
  post([this] { g_main_loop_quit(loop_); });
  g_main_loop_quit(loop_);
}

}  // namespace lorewell::shell
