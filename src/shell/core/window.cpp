/*
 * Stands in for a real window by keeping five state flags and a log of call names behind one
 * mutex. Each action locks, updates the flags it affects and appends its name through record(), so
 * a reader on another thread sees flag and log entry change together. No action here reports a
 * failure.
 */
#include "shell/core/window.hpp"

namespace lorewell::shell {

using Status = WindowController::Status;

// Expects the caller to hold mutex_; locking again here would deadlock, as std::mutex is not
// recursive. The empty result means success.
Status RecordingWindow::record(std::string call) {
  calls_.push_back(std::move(call));
  return {};
}

Status RecordingWindow::show() {
  std::lock_guard lock(mutex_);
  visible_ = true;
  return record("show");
}
Status RecordingWindow::hide() {
  std::lock_guard lock(mutex_);
  visible_ = false;
  // A hidden window cannot keep the focus. show() does not bring it back; that takes set_focus().
  focused_ = false;
  return record("hide");
}
Status RecordingWindow::set_focus() {
  std::lock_guard lock(mutex_);
  focused_ = true;
  return record("set_focus");
}
Status RecordingWindow::minimize() {
  std::lock_guard lock(mutex_);
  minimized_ = true;
  return record("minimize");
}
Status RecordingWindow::unminimize() {
  std::lock_guard lock(mutex_);
  minimized_ = false;
  return record("unminimize");
}
Status RecordingWindow::maximize() {
  std::lock_guard lock(mutex_);
  maximized_ = true;
  return record("maximize");
}
Status RecordingWindow::unmaximize() {
  std::lock_guard lock(mutex_);
  maximized_ = false;
  return record("unmaximize");
}
Status RecordingWindow::toggle_maximize() {
  std::lock_guard lock(mutex_);
  maximized_ = !maximized_;
  return record("toggle_maximize");
}
Status RecordingWindow::close() {
  // Only logged: is_visible() answers the same as before.
  std::lock_guard lock(mutex_);
  return record("close");
}
Status RecordingWindow::start_dragging() {
  std::lock_guard lock(mutex_);
  return record("start_dragging");
}
Status RecordingWindow::set_always_on_top(bool on_top) {
  std::lock_guard lock(mutex_);
  on_top_ = on_top;
  return record(on_top ? "set_always_on_top(true)" : "set_always_on_top(false)");
}

bool RecordingWindow::is_visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
bool RecordingWindow::is_focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}
bool RecordingWindow::is_minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}
bool RecordingWindow::is_maximized() const {
  std::lock_guard lock(mutex_);
  return maximized_;
}
bool RecordingWindow::is_always_on_top() const {
  std::lock_guard lock(mutex_);
  return on_top_;
}

std::vector<std::string> RecordingWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace lorewell::shell
