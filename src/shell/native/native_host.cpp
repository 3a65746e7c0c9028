#include "shell/native/native_host.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "config/app_config.hpp"
#include "shell/core/second_launch.hpp"
#include "shell/core/shell.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"

namespace lorewell::shell {

namespace {
std::unique_ptr<Host> open_native_host() {
  // Without a GPU, WebKit's buffer-sharing renderer would start Mesa's software GL here, on the
  // way to the page process's launch (about 130 ms of the start), and in the page process for
  // every frame; frames in shared memory cost neither. Set before the toolkit and the web
  // processes start, who read it; a value the user set stays. The toolkit, too, would load the
  // software GL at its start to choose a window visual for GL, which nothing here draws with
  // once the page draws without compositing.
  if (!native::has_render_node()) {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    g_setenv("GDK_GL", "disable", FALSE);
  }
  // The window's class and application id name the desktop entry, so docks group the window
  // under the entry's icon and name. The name before the toolkit starts, which reads it; the
  // class after, since starting sets it from the name, capitalised.
  const std::string id(config::kIdentifier);
  g_set_prgname(id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  gdk_set_program_class(id.c_str());
  return std::make_unique<native::NativeHost>();
}
}  // namespace

std::unique_ptr<Host> make_native_host(const LaunchArgs&) { return open_native_host(); }

// What the program calls once it has loaded this code as its window module (window_module.cpp).
// Not make_native_host: inside the module that name would bind to the program's own loader.
extern "C" [[gnu::visibility("default")]] Host* lorewell_open_native_host() { return open_native_host().release(); }

}  // namespace lorewell::shell

namespace lorewell::shell::native {

namespace {
constexpr std::string_view kTarget = "lorewell_lib";
// The page's answer to it is plugin:window|close, once nothing unsaved is left to ask about.
constexpr std::string_view kCloseRequested = "window:close-requested";
// How long the window waits for its page before it is shown regardless.
constexpr guint kRevealAnywayMs = 2000;
}  // namespace

void open_with_system(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    log::error(kTarget, "无法打开链接 {}: {}", uri, error ? error->message : "");
    g_clear_error(&error);
  }
}

NativeHost::NativeHost() = default;

NativeHost::~NativeHost() {
  *self_ = nullptr;
  stop_reveal_timer();
  guard_.reset();
  tray_.destroy();
  page_.reset();
  window_.destroy();
}

Host::Claim NativeHost::claim_instance(const LaunchArgs& args) {
  Launch launch{args.argv, args.cwd.string()};
  auto socket = instance_socket_path(paths::data_dir());
  std::weak_ptr<NativeHost*> self = self_;
  auto outcome = SingleInstance::acquire(paths::data_dir(), socket, launch, [self](Launch later) {
    // From the guard's thread to the main loop, where the window lives.
    auto* job = new std::pair<std::weak_ptr<NativeHost*>, Launch>(self, std::move(later));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<std::pair<std::weak_ptr<NativeHost*>, Launch>*>(data);
          if (auto host = job->first.lock(); host && *host) (*host)->on_launch(std::move(job->second));
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::pair<std::weak_ptr<NativeHost*>, Launch>*>(data); });
    return LaunchAnswer{};
  });
  if (!outcome) {
    // Better two windows than none: run unguarded.
    log::warn(kTarget, "[single-instance] 单实例检查不可用: {}", outcome.error().text());
    return Claim::Run;
  }
  if (!outcome->refused.empty()) {
    log::warn(kTarget, "[single-instance] {}", outcome->refused);
    std::fprintf(stderr, "%s\n", outcome->refused.c_str());
    return Claim::Refused;
  }
  guard_ = std::move(outcome->guard);
  return guard_ ? Claim::Run : Claim::HandedOver;
}

Result<void> NativeHost::open(Shell& shell) {
  shell_ = &shell;
  const auto& config = shell.config();
  notifier_->set_icon(config.icon);
  // A login entry from an older install would start that program, or nothing.
  autostart_.refresh();
  page_ = std::make_unique<PageView>(shell, config.main_window.label, open_with_system);
  // The window is shown once the page has loaded. Drawn before the page process has drawn, the
  // view waits up to half a second for it on the main loop, while the page process waits for the
  // main loop (its start-up messages, the page's files): both stood still for that half second in
  // most starts. Shown after the load, the view waits at most for the page's own scripts, and its
  // first frame has the page's skeleton. A page that takes too long gets its window anyway.
  window_.create(config.main_window, config.icon, page_->view(), /*after_reveal=*/true);
  page_->on_first_load([this] { window_.reveal(); });
  reveal_timer_ = g_timeout_add(
      kRevealAnywayMs,
      [](gpointer host) -> gboolean {
        auto* self = static_cast<NativeHost*>(host);
        self->reveal_timer_ = 0;
        self->window_.reveal();
        return G_SOURCE_REMOVE;
      },
      this);
  // Without a notification-area icon a hidden window could never come back: closing quits.
  window_.on_close([this] {
    if (tray_.shown()) (void)window_.hide();
    else if (shell_) shell_->exit(0);
  });
  window_.on_resized([&shell](int width, int height) {
    shell.emit("window:resized", Json{{"width", width}, {"height", height}});
  });
  // A page that listens decides, after asking about unsaved text; one that does not (not loaded
  // yet, or broken) must not keep the window from closing.
  window_.on_close_request([&shell] {
    if (!shell.has_page_listener(kCloseRequested)) return false;
    shell.emit(kCloseRequested, Json::object());
    return true;
  });
  page_->load(std::string(kOrigin) + "/" + config.main_window.url);
  return {};
}

void NativeHost::stop_reveal_timer() {
  if (reveal_timer_) g_source_remove(reveal_timer_);
  reveal_timer_ = 0;
}

void NativeHost::started(Shell&) {
  running_ = true;
  for (auto& launch : std::exchange(waiting_, {})) on_launch(std::move(launch));
}

void NativeHost::close(Shell&) {
  stop_reveal_timer();
  guard_.reset();
  tray_.destroy();
  if (page_) page_->end_session();
  window_.destroy();
  page_.reset();
  shell_ = nullptr;
  running_ = false;
}

void NativeHost::on_launch(Launch launch) {
  if (!running_ || !shell_) {
    waiting_.push_back(std::move(launch));
    return;
  }
  on_second_instance(shell_->app(), window_.exists() ? &tray_window_ : nullptr, launch.args, launch.cwd);
}

}  // namespace lorewell::shell::native
