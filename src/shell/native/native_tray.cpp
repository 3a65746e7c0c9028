/*
 * Connects the tray menu's logic to the indicator that displays it, and both to the window and the
 * shell. The logic is built first, because the indicator is created from it, and the page's event
 * is subscribed to last. Check marks go back from the logic to the indicator through this object.
 */
#include "shell/native/native_tray.hpp"

#include <glib.h>

#include "util/paths.hpp"

namespace lorewell::shell::native {

NativeTray::~NativeTray() { destroy(); }

Result<void> NativeTray::create(const TrayContext& context) {
  shell_ = &context.shell;
  tray::TrayContext ctx;
  ctx.app = context.app;
  ctx.main_window = [this]() -> tray::MainWindow* { return window_.exists() ? &tray_window_ : nullptr; };
  ctx.marks = this;
  ctx.autostart = autostart_;
  // Quitting from the menu asks about unsaved text first, as closing a tab does.
  ctx.exit = [shell = shell_](int) { (void)shell->request_quit(false); };
  logic_ = std::make_unique<tray::Tray>(std::move(ctx));

  std::filesystem::path icons = std::filesystem::path(g_get_user_runtime_dir()) / paths::kBundleId / "icons";
  auto indicator = TrayIndicator::create(*logic_, context.icon, icons);
  // Nothing listens yet at this point, so dropping the logic is enough to undo.
  if (!indicator) {
    logic_.reset();
    return std::unexpected(indicator.error());
  }
  indicator_ = std::move(*indicator);
  listener_ = shell_->listen("ui:always-on-top-changed", [this](const Json& payload) {
    if (logic_) logic_->on_always_on_top_changed(payload);
  });
  return {};
}

void NativeTray::destroy() {
  // Unsubscribing needs the shell, so it comes before the pointer is cleared. The cleared fields
  // let the destructor run this again after the host has.
  if (shell_ && listener_) shell_->unlisten(listener_);
  listener_ = 0;
  shell_ = nullptr;
  indicator_.reset();
  logic_.reset();
}

tray::WindowResult<bool> NativeTray::checked(std::string_view id) {
  if (!indicator_) return std::unexpected(AppError::custom("托盘菜单不存在"));
  return indicator_->checked(id);
}

tray::WindowResult<> NativeTray::set_checked(std::string_view id, bool on) {
  if (!indicator_) return std::unexpected(AppError::custom("托盘菜单不存在"));
  return indicator_->set_checked(id, on);
}

}  // namespace lorewell::shell::native
