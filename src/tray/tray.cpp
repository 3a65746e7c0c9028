/*
 * Turns clicks on the icon and its menu into window calls, page events, a sync push or an exit.
 * Menu ids tie the parts together: on_menu_event() first looks an id up among the page choices,
 * then compares it with the remaining actions. The window is fetched anew for each event and may
 * be null. For check items the toolkit's mark is the wanted state, and it is set back when the
 * change fails.
 */
#include "tray/tray.hpp"

#include <array>

#include "services/sync_scheduler.hpp"
#include "util/log.hpp"

namespace lorewell::tray {

namespace {

// An id changed here must change in kPageChoices, on_menu_event() and the mark calls too, since an
// unmatched id is silently ignored.
constexpr std::array<MenuEntry, 12> kItems{{
    {"new-note", ItemKind::Item, "新建笔记", "Ctrl+N"},
    {"open-daily", ItemKind::Item, "打开今日每日笔记", ""},
    {"open-search", ItemKind::Item, "全局搜索", "Ctrl+K"},
    {"", ItemKind::Separator, "", ""},
    {"sync-now", ItemKind::Item, "立即同步到云端", ""},
    {"", ItemKind::Separator, "", ""},
    {"always-on-top", ItemKind::Check, "窗口置顶", ""},
    {"autostart", ItemKind::Check, "开机自启", ""},
    {"check-update", ItemKind::Item, "检查更新…", ""},
    {"", ItemKind::Separator, "", ""},
    {"show", ItemKind::Item, "显示窗口", ""},
    {"quit", ItemKind::Item, "退出", ""},
}};

// Items that bring the window back and then tell the page what was chosen.
struct PageChoice {
  std::string_view item_id;
  std::string_view event;
};
constexpr std::array<PageChoice, 4> kPageChoices{{
    {"new-note", "tray:new-note"},
    {"open-daily", "tray:open-daily"},
    {"open-search", "tray:open-search"},
    {"check-update", "tray:check-update"},
}};

class ScheduledSync : public SyncPush {
 public:
  void run_scheduled_push(const AppHandle& app, std::string_view trigger) override {
    services::sync_scheduler::run_scheduled_push(app, trigger);
  }
};

}  // namespace

std::span<const MenuEntry> menu_items() { return kItems; }

std::shared_ptr<SyncPush> scheduled_sync() { return std::make_shared<ScheduledSync>(); }

void show_main_window(MainWindow* window) {
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

Tray::Tray(TrayContext context) : ctx_(std::move(context)) {
  // From here on the pusher is set, so on_menu_event() calls it without a null check.
  if (!ctx_.sync) ctx_.sync = scheduled_sync();
}

bool Tray::initially_checked(std::string_view item_id) {
  if (item_id != "autostart" || !ctx_.autostart) return false;
  auto enabled = ctx_.autostart->is_enabled();
  return enabled && *enabled;
}

void Tray::on_icon_event(const IconEvent& event) {
  // Acts on the release alone, so one press and release doesn't toggle the window twice.
  if (event.kind != IconEventKind::Click || event.button != MouseButton::Left || event.state != ButtonState::Up) return;
  MainWindow* w = window();
  if (!w) return;
  // A failed query counts as "no", so the window is hidden only when it is known to be visible and
  // focused; otherwise it is brought to the front.
  auto yes = [](const WindowResult<bool>& r) { return r && *r; };
  bool frontmost = yes(w->is_visible()) && !yes(w->is_minimized()) && yes(w->is_focused());
  if (frontmost) {
    (void)w->hide();
  } else {
    show_main_window(w);
  }
}

void Tray::on_menu_event(std::string_view item_id) {
  for (const auto& choice : kPageChoices) {
    if (choice.item_id == item_id) return show_and_emit(choice.event);
  }
  if (item_id == "sync-now") {
    // The task gets copies of the handle and the shared pointer, so it doesn't reach into this
    // Tray and the pusher lives until the push ends.
    auto app = ctx_.app;
    auto sync = ctx_.sync;
    app.spawn([app, sync] { sync->run_scheduled_push(app, "tray"); });
  } else if (item_id == "always-on-top") {
    toggle_always_on_top();
  } else if (item_id == "autostart") {
    toggle_autostart();
  } else if (item_id == "show") {
    show_main_window(window());
  } else if (item_id == "quit") {
    if (ctx_.exit) ctx_.exit(0);
  }
}

void Tray::on_always_on_top_changed(const Json& payload) {
  if (!payload.is_boolean() || !ctx_.marks) return;
  (void)ctx_.marks->set_checked("always-on-top", payload.get<bool>());
}

void Tray::show_and_emit(std::string_view event) {
  show_main_window(window());
  ctx_.app.emit(event, Json());
}

MainWindow* Tray::window() const { return ctx_.main_window ? ctx_.main_window() : nullptr; }

bool Tray::mark(std::string_view item_id) {
  if (!ctx_.marks) return false;
  auto on = ctx_.marks->checked(item_id);
  return on && *on;
}

void Tray::toggle_always_on_top() {
  // The click has already toggled the mark, so this is the state to apply, not the one to invert.
  // An unreadable mark counts as off.
  bool on = mark("always-on-top");
  if (MainWindow* w = window()) {
    if (auto set = w->set_always_on_top(on); !set) {
      log::error(kLogTarget, "[tray] 设置窗口置顶失败: {}", set.error().text());
      // Puts the mark back to its state before the click, and the return keeps the page from
      // hearing of a change that failed.
      if (ctx_.marks) (void)ctx_.marks->set_checked("always-on-top", !on);
      return;
    }
  }
  ctx_.app.emit("native:always-on-top-changed", Json(on));
}

void Tray::toggle_autostart() {
  bool on = mark("autostart");
  // Starts out as an error, so a missing service takes the same path as a failed call: it is
  // logged and the mark goes back.
  WindowResult<> changed = std::unexpected(AppError::custom("开机自启服务不可用"));
  if (ctx_.autostart) changed = on ? ctx_.autostart->enable() : ctx_.autostart->disable();
  if (!changed) {
    log::error(kLogTarget, "[tray] 切换开机自启失败: {}", changed.error().text());
    if (ctx_.marks) (void)ctx_.marks->set_checked("autostart", !on);
  }
}

}  // namespace lorewell::tray
