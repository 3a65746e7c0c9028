#include "lib.hpp"

#include <glib-unix.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "config/app_config.hpp"
#include "database/config.hpp"
#include "database/schema.hpp"
#include "services/image.hpp"
#include "services/source_files.hpp"
#include "services/sync.hpp"
#include "services/sync_scheduler.hpp"
#include "services/task_reminder.hpp"
#include "shell/core/host.hpp"
#include "shell/core/main_loop.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/tray_hook.hpp"
#include "shell/core/window.hpp"
#include "shell/serve/serve_host.hpp"
#include "state.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/memory.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace lorewell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "lorewell_lib";
constexpr std::string_view kStartMinimized = "--start-minimized";

// Creates the data directory (with its parents), the user's alone, and returns it.
Result<fs::path> ensure_dir(const fs::path& dir) {
  if (std::error_code ec = paths::create_private_dir(dir)) return std::unexpected(AppError::io(ec));
  return dir;
}

// The configuration is assembled on a thread of its own with an 8 MiB stack.
struct ConfigJob {
  Result<config::AppConfig> result = std::unexpected(AppError::custom("not run"));
  static void* run(void* self) {
    static_cast<ConfigJob*>(self)->result = config::build_generated_context();
    return nullptr;
  }
};

Result<config::AppConfig> build_config_on_large_stack(bool& thread_failed) {
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &ConfigJob::run, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    thread_failed = true;
    return std::unexpected(AppError::io(std::string(std::strerror(rc))));
  }
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

std::unique_ptr<shell::Host> pick_host(const shell::LaunchArgs& args) {
#ifdef LOREWELL_NATIVE_HOST
  if (!args.serve && shell::display_available())
    if (auto native = shell::make_native_host(args)) return native;
#else
  (void)args;
#endif
  return std::make_unique<shell::ServeHost>();
}

// How long a page asked on SIGTERM or SIGINT gets to put its drafts on disk and ask; the
// signal's sender expects an end soon.
constexpr guint kQuitGraceSeconds = 5;

struct QuitSignal {
  shell::Shell* shell;
  bool asked = false;
  guint grace = 0;
};

gboolean on_quit_signal(gpointer data) {
  auto* quit = static_cast<QuitSignal*>(data);
  // A transfer under way would hold the ending until its server lets go; one stopped here is
  // wholly undone, and a quit the user cancels may start it again.
  services::sync::stop_runs(false);
  // A second signal ends at once.
  if (quit->asked) {
    services::sync::stop_runs(true);
    quit->shell->exit(0);
    return G_SOURCE_CONTINUE;
  }
  quit->asked = quit->shell->request_quit(true);
  if (quit->asked)
    quit->grace = g_timeout_add_seconds(
        kQuitGraceSeconds,
        [](gpointer q) -> gboolean {
          auto* self = static_cast<QuitSignal*>(q);
          self->grace = 0;
          services::sync::stop_runs(true);
          self->shell->exit(0);
          return G_SOURCE_REMOVE;
        },
        quit);
  return G_SOURCE_CONTINUE;
}

}  // namespace

void BackgroundTasks::stop_all() {
  for (auto it = stoppers.rbegin(); it != stoppers.rend(); ++it) (*it)();
  stoppers.clear();
}

std::optional<std::string> markdown_argument(const std::vector<std::string>& argv) {
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a.starts_with('-')) continue;
    std::string lower = unicode::to_lower(a);
    if (lower.ends_with(".md") || lower.ends_with(".markdown")) return a;
  }
  return std::nullopt;
}

shell::LaunchArgs launch_args(int argc, char** argv) {
  shell::LaunchArgs args;
  for (int i = 0; i < argc; ++i) args.argv.emplace_back(argv[i]);
  std::error_code ec;
  args.cwd = fs::current_path(ec);
  for (std::size_t i = 1; i < args.argv.size(); ++i) {
    if (args.argv[i] == "--serve") args.serve = true;
    if (args.argv[i] == kStartMinimized) args.start_minimized = true;
  }
  return args;
}

Result<void> setup_app(shell::Shell& shell, shell::Host& host, const shell::LaunchArgs& args, BackgroundTasks& tasks) {
  // 1-2. The data directory.
  const fs::path dir = shell.data_dir();
  if (dir.empty()) return std::unexpected(AppError::custom("无法解析应用数据目录"));
  if (auto r = ensure_dir(dir); !r) return std::unexpected(r.error());

  // An import or sync that a killed process left half done is finished or undone first.
  const services::sync::Recovery recovery = services::sync::recover_interrupted(dir);

  // 3-6. The database: opened, WAL and foreign keys on, migrated.
  auto conn = database::open_app_database(dir);
  if (!conn) return std::unexpected(conn.error());
  services::sync::record_recovery(*conn, recovery);
  const fs::path db_path = dir / database::kDatabaseFile;
  log::info(kLogTarget, "数据库初始化完成: {}", db_path.string());

  // 8-10. The storage folders.
  auto images = services::image::ensure_images_dir(dir);
  if (!images) return std::unexpected(images.error());
  log::info(kLogTarget, "图片存储目录: {}", images->string());
  auto pdfs = services::source_files::ensure_pdfs_dir(dir);
  if (!pdfs) return std::unexpected(pdfs.error());
  log::info(kLogTarget, "PDF 存储目录: {}", pdfs->string());
  auto sources = services::source_files::ensure_sources_dir(dir);
  if (!sources) return std::unexpected(sources.error());
  log::info(kLogTarget, "源文件存储目录: {}", sources->string());
  // Copies that a killed import was still writing; no import runs before start-up ends.
  for (const fs::path& folder : {*pdfs, *sources})
    for (const auto& path : files::remove_atomic_leftovers(folder, [](std::string_view) { return true; }))
      log::info(kLogTarget, "已清理中断导入遗留的临时文件: {}", path.string());

  // 11-12. The state, with a Markdown file named on the command line.
  auto state = std::make_shared<AppState>(std::move(*conn), dir);
  if (auto md = markdown_argument(args.argv)) {
    log::info(kLogTarget, "[launch] 启动参数带入 md: {}", *md);
    if (auto pending = state->pending_md_path.lock()) **pending = *md;
  }

  // 13. Managed for the commands; a state registered before stays.
  shell.manage(state);

  // 14. The notification-area icon, where the host has one.
  if (shell::TrayHook* tray = host.tray()) {
    const config::Icon& icon = shell.config().icon;
    if (icon.rgba.empty()) return std::unexpected(AppError::custom("应用图标未配置"));
    shell::WindowController* window = host.window();
    if (!window) return std::unexpected(AppError::custom("主窗口不存在"));
    if (auto r = tray->create({shell.app(), shell, *window, icon}); !r) return std::unexpected(r.error());
    if (tray->shown()) log::info(kLogTarget, "系统托盘初始化完成");
    else log::warn(kLogTarget, "[tray] 没有系统托盘（会话总线上没有 StatusNotifier 服务），关闭窗口将退出程序");
  }

  // 15. Started minimised by launch at login, when the user asked for it.
  if (args.start_minimized) {
    auto managed = shell.app().state();
    auto value = database::config_value_ok(database::get_config_value(managed->db, "start_minimized"));
    if (value && *value == "1") {
      if (shell::WindowController* window = host.window()) (void)window->hide();
      log::info(kLogTarget, "[autostart] 启动最小化已启用，主窗口已隐藏到托盘");
    }
  }

  // 16. Background tasks, in this order: the sync scheduler, then the task reminder. Both run
  // until the process ends; start-up stops them before the state goes away.
  auto scheduler = std::make_shared<services::sync_scheduler::SyncScheduler>(shell.app());
  scheduler->start();
  tasks.stoppers.push_back([scheduler] { scheduler->stop(); });
  auto reminder = std::make_shared<services::task_reminder::TaskReminder>(shell.app());
  reminder->start();
  tasks.stoppers.push_back([reminder] { reminder->stop(); });
  return {};
}

int run(int argc, char** argv) {
  memory::return_large_blocks_when_freed();
  shell::LaunchArgs args = launch_args(argc, argv);
  std::unique_ptr<shell::Host> host = pick_host(args);
  const fs::path data_dir = paths::data_dir();
  // Made private before anything (the guard's socket, the log) is put in it; a failure is
  // reported by the setup routine.
  (void)paths::create_private_dir(data_dir);
  // One that was there already may have been made by another user, for this one to fill.
  if (auto owned = paths::check_owner(data_dir); !owned) {
    std::fprintf(stderr, "%s\n", owned.error().text().c_str());
    return 1;
  }

  // The single-instance guard comes first: a second launch hands over and ends here.
  switch (host->claim_instance(args)) {
    case shell::Host::Claim::Run:
      break;
    case shell::Host::Claim::HandedOver:
      return 0;
    case shell::Host::Claim::Refused:
      return 1;
  }

  const fs::path logs = data_dir / "logs";
  log::init_default(&logs);

  bool thread_failed = false;
  auto config = build_config_on_large_stack(thread_failed);
  if (!config) {
    if (thread_failed) {
      std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", config.error().detail().c_str());
      return 101;
    }
    std::fprintf(stderr, "the generated configuration failed during creation: %s\n", config.error().text().c_str());
    return 101;
  }

  shell::MainLoop loop;
  int code = 0;
  bool setup_failed = false;
  shell::Ending ending = shell::Ending::Exit;
  {
    shell::ShellOptions options;
    options.config = &*config;
    options.loop = &loop;
    options.data_dir = data_dir;
    options.notifier = host->notifier();
    options.window = host->window();
    options.dialogs = host->dialogs();
    shell::Shell shell(std::move(options));

    if (auto r = host->open(shell); !r) {
      std::fprintf(stderr, "error while running application: %s\n", r.error().text().c_str());
      return 1;
    }
    QuitSignal quit_signal{&shell};
    guint sigint = g_unix_signal_add(SIGINT, on_quit_signal, &quit_signal);
    guint sigterm = g_unix_signal_add(SIGTERM, on_quit_signal, &quit_signal);

    BackgroundTasks tasks;
    loop.post([&] {
      auto r = setup_app(shell, *host, args, tasks);
      if (!r) {
        std::fprintf(stderr, "error during app setup: %s\n", r.error().text().c_str());
        log::error(kLogTarget, "启动失败: {}", r.error().text());
        setup_failed = true;
        loop.quit(1);
        return;
      }
      host->started(shell);
    });
    code = loop.run();

    g_source_remove(sigint);
    g_source_remove(sigterm);
    if (quit_signal.grace) g_source_remove(quit_signal.grace);
    host->close(shell);
    tasks.stop_all();
    ending = shell.ending();
  }
  host.reset();

  if (ending == shell::Ending::Restart && !setup_failed) {
    std::fflush(nullptr);
    std::vector<char*> argv_copy(argv, argv + argc);
    argv_copy.push_back(nullptr);
    ::execv("/proc/self/exe", argv_copy.data());
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
    return 1;
  }
  return code;
}

}  // namespace lorewell
