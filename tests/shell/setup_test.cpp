/*
 * Runs the application's start-up routine against temporary data directories and checks what it
 * leaves behind: folders, database, file modes, log lines, window visibility, tray and background
 * tasks. A separate table test covers how a Markdown path is picked from the command line. The
 * fixture pairs a fake host with a real shell, and run_setup rebuilds that shell on each call, so
 * one test can start up several times. Background tasks have to be stopped before the shell they
 * ran with goes away, which both run_setup and TearDown do.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "database/config.hpp"
#include "database/schema.hpp"
#include "lib.hpp"
#include "services/image.hpp"
#include "shell/core/host.hpp"
#include "shell/core/main_loop.hpp"
#include "shell/core/shell.hpp"
#include "shell/core/tray_hook.hpp"
#include "shell/core/window.hpp"
#include "state.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace lorewell {
namespace {

namespace fs = std::filesystem;

// The first argument after the program name that has no leading dash and ends in .md or .markdown,
// in any letter case, wins. In the fifth row "-a.md" is passed over as an option and "md" has no
// dot, which leaves ".md".
TEST(LaunchArguments, MarkdownFileRule) {
  using Args = std::vector<std::string>;
  struct {
    Args argv;
    std::optional<std::string> path;
  } cases[] = {
      {{"lorewell", "notes/Readme.MD"}, "notes/Readme.MD"},
      {{"lorewell", "-x", "a.md", "b.markdown"}, "a.md"},
      {{"lorewell", "--open", "a.txt"}, std::nullopt},
      {{"lorewell", "--start-minimized", "/home/u/日记.Markdown"}, "/home/u/日记.Markdown"},
      {{"lorewell", "-a.md", "md", ".md"}, ".md"},
      {{"a.md"}, std::nullopt},  // the program path itself never counts
      {{"lorewell"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_argument(c.argv), c.path) << c.argv.back();
}

// Records what it was handed at the moment of the call, so a test can check the order of start-up
// steps afterwards.
class FakeTray : public shell::TrayHook {
 public:
  Result<void> create(const shell::TrayContext& ctx) override {
    // Set before the failure branch, so it means "was called", not "succeeded".
    created = true;
    state_was_managed = ctx.app.state() != nullptr;
    icon_bytes = ctx.icon.rgba.size();
    if (fail) return std::unexpected(AppError::custom("创建托盘菜单失败"));
    return {};
  }
  bool fail = false;
  bool created = false;
  bool state_was_managed = false;
  std::size_t icon_bytes = 0;
};

class FakeHost : public shell::Host {
 public:
  std::string name() const override { return "fake"; }
  std::shared_ptr<Notifier> notifier() override { return nullptr; }
  shell::WindowController* window() override { return &window_; }
  shell::DialogProvider* dialogs() override { return nullptr; }
  shell::TrayHook* tray() override { return tray_; }
  Result<void> open(shell::Shell&) override { return {}; }

  shell::RecordingWindow window_;
  // Borrowed from the test; while it is null, start-up runs without a tray.
  FakeTray* tray_ = nullptr;
};

// The setup routine against a fresh data directory, with the shell it runs in.
class Setup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = config::build_generated_context();
    ASSERT_TRUE(c);
    cfg = *c;
  }

  Result<void> run_setup(std::vector<std::string> argv, const fs::path& data) {
    shell::ShellOptions o;
    o.config = &cfg;
    o.loop = &loop;
    o.data_dir = data;
    o.window = host.window();
    // Tasks of an earlier run end before the assignment below destroys their shell.
    tasks.stop_all();
    shell = std::make_unique<shell::Shell>(std::move(o));
    argv.insert(argv.begin(), "lorewell");
    std::vector<char*> raw;
    // These pointers refer to the strings inside argv, so argv must not change from here on.
    for (auto& a : argv) raw.push_back(a.data());
    shell::LaunchArgs args = launch_args(static_cast<int>(raw.size()), raw.data());
    return setup_app(*shell, host, args, tasks);
  }
  Result<void> run_setup(std::vector<std::string> argv = {}) { return run_setup(argv, dir / "data"); }

  void TearDown() override {
    tasks.stop_all();
    shell.reset();
  }

  testing::TempDir dir;
  config::AppConfig cfg;
  // Must stay declared before loop, whose initialiser reads it.
  GMainContext* context = g_main_context_new();
  shell::MainLoop loop{context};
  FakeHost host;
  BackgroundTasks tasks;
  std::unique_ptr<shell::Shell> shell;
  ~Setup() override { g_main_context_unref(context); }
};

TEST_F(Setup, PreparesTheDataDirectoryAndTheState) {
  log::ScopedCapture logs;
  ASSERT_TRUE(run_setup({"notes/Readme.MD"}));
  const fs::path data = dir / "data";
  for (const char* sub : {"app.db", "lw_assets/images", "pdfs", "sources"}) EXPECT_TRUE(fs::exists(data / sub)) << sub;
  auto state = shell->app().state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->data_dir, data);
  EXPECT_EQ(**state->pending_md_path.lock(), "notes/Readme.MD");
  auto conn = state->db.lock();
  ASSERT_TRUE(conn);
  // The same version appears in FailuresEndStartUp, as 15 in the message and 16 as the newer
  // database, so a schema change touches both tests.
  EXPECT_EQ(database::schema::get_user_version(**conn).value(), 15);

  std::vector<std::string> expected = {
      "数据库初始化完成: " + (data / "app.db").string(), "图片存储目录: " + (data / "lw_assets/images").string(),
      "PDF 存储目录: " + (data / "pdfs").string(),       "源文件存储目录: " + (data / "sources").string(),
      "[launch] 启动参数带入 md: notes/Readme.MD",
  };
  // Compares the whole list, so an extra, missing or reordered line under this target fails the
  // test.
  EXPECT_EQ(logs->messages("lorewell_lib"), expected);
  EXPECT_TRUE(host.window_.calls().empty());
}

// What the program keeps in the data directory is the user's alone, whatever the umask lets
// through for others.
TEST_F(Setup, TheDataDirectoryAndItsFilesAreTheUsersAlone) {
  // With 022 an ordinary file would come out as 0644 and a directory as 0755, so the 0600 and 0700
  // below can only come from the program itself.
  mode_t old_umask = ::umask(022);
  const fs::path data = dir / "data";
  ASSERT_TRUE(run_setup({}, data));
  auto image = services::image::save_note_image_file(data, 3, "a.png", "png bytes");
  ASSERT_TRUE(image);
  auto file_sink = log::make_file_sink(data / "logs");
  ASSERT_TRUE(file_sink);
  // Enough lines for a rotation: the new file is private too.
  for (int i = 0; i < 800; ++i) file_sink->write({log::Level::Info, "lorewell_lib", std::string(80, 'x')});
  ::umask(old_umask);

  EXPECT_EQ(testing::file_mode(data), 0700u);
  // SQLite's -wal and -shm files normally vanish when the last connection closes; they can be
  // checked here because the shell still holds its state.
  for (const fs::path& file :
       {data / "app.db", data / "app.db-wal", data / "app.db-shm", fs::path(*image), data / "logs/lorewell.log"})
    EXPECT_EQ(testing::file_mode(file), 0600u) << file;
}

// A copy that a killed import was still writing is removed at the next start; everything else
// in the folders stays.
TEST_F(Setup, LeftoversOfAnInterruptedImportAreRemovedAtStart) {
  const fs::path data = dir / "data";
  fs::create_directories(data / "pdfs");
  fs::create_directories(data / "sources");
  // Near misses: the first two lack the .tmp ending, the third has no eight-digit hex part, and
  // the last has a "g" in that part, which is no hex digit.
  const fs::path kept[] = {data / "pdfs/1.pdf", data / "pdfs/.notes.pdf", data / "sources/.2.docx.tmp",
                           data / "sources/.3.docx.0123abcg.tmp"};
  const fs::path left[] = {data / "pdfs/.import.pdf.0a1b2c3d.tmp", data / "sources/.4.docx.deadbeef.tmp"};
  for (const auto& p : kept) std::ofstream(p) << "kept";
  for (const auto& p : left) std::ofstream(p) << "partial";
  ASSERT_TRUE(run_setup({}, data));
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  for (const auto& p : left) EXPECT_FALSE(fs::exists(p)) << p;
}

TEST_F(Setup, StartMinimisedNeedsTheArgumentAndTheSetting) {
  struct {
    bool argument;
    std::optional<const char*> value;
    bool hidden;
  } cases[] = {
      {true, "1", true}, {true, "0", false}, {true, "true", false}, {true, std::nullopt, false}, {false, "1", false},
  };
  // The rows share one window, so each shows it again first; otherwise the hide from the first row
  // would carry over into the second.
  for (const auto& c : cases) {
    testing::TempDir data;
    // This state is destroyed at the end of the block, before start-up opens the same database.
    if (c.value) {
      // The value is in the database before the process starts.
      auto state = std::make_unique<AppState>(database::open_app_database(data.path()).value(), data.path());
      ASSERT_TRUE(database::set_config_value(state->db, "start_minimized", *c.value));
    }
    (void)host.window_.show();
    log::ScopedCapture logs;
    std::vector<std::string> argv;
    if (c.argument) argv.push_back("--start-minimized");
    ASSERT_TRUE(run_setup(argv, data.path()));
    EXPECT_EQ(!host.window_.is_visible(), c.hidden) << c.argument << " " << c.value.value_or("none");
    auto lines = logs->messages("lorewell_lib");
    bool logged =
        std::find(lines.begin(), lines.end(), "[autostart] 启动最小化已启用，主窗口已隐藏到托盘") != lines.end();
    EXPECT_EQ(logged, c.hidden);
    // The shell must go before this row's temporary directory, which is destroyed at the end of
    // the iteration.
    tasks.stop_all();
    shell.reset();
  }
}

TEST_F(Setup, CreatesTheTrayAfterTheStateIsManaged) {
  FakeTray tray;
  host.tray_ = &tray;
  log::ScopedCapture logs;
  ASSERT_TRUE(run_setup());
  EXPECT_TRUE(tray.created);
  EXPECT_TRUE(tray.state_was_managed);
  // 32 by 32 pixels at four bytes each, 4096 in total.
  EXPECT_EQ(tray.icon_bytes, 32u * 32u * 4u);
  EXPECT_EQ(logs->messages("lorewell_lib").back(), "系统托盘初始化完成");
}

TEST_F(Setup, FailuresEndStartUp) {
  FakeTray tray;
  tray.fail = true;
  host.tray_ = &tray;
  EXPECT_EQ(run_setup().error().text(), "创建托盘菜单失败");

  // The icon stays empty for the rest of the test, so the later cases also show that directory and
  // database errors are reported ahead of a missing icon.
  cfg.icon.rgba = {};
  // Clears both the failure switch and the created flag left by the first run; the host still
  // points at this object.
  tray = FakeTray();
  EXPECT_EQ(run_setup().error().text(), "应用图标未配置");
  EXPECT_FALSE(tray.created);

  // A database from a newer version: the tray is never shown.
  testing::TempDir newer;
  {
    auto conn = database::open_app_database(newer.path()).value();
    ASSERT_TRUE(database::schema::set_user_version(conn, 16));
  }
  EXPECT_EQ(run_setup({}, newer.path()).error().text(), "数据库版本(16)高于应用支持的版本(15), 请升级应用");
  EXPECT_FALSE(tray.created);

  // A data directory that cannot be made.
  std::ofstream(dir / "file") << "x";
  // The parent is a regular file, so no directory can be made beneath it. Only the prefix is
  // compared, as the rest depends on the system's error text.
  EXPECT_TRUE(run_setup({}, dir / "file" / "data").error().text().starts_with("IO 错误: "));
}

TEST_F(Setup, StartsTheSyncSchedulerAndStopsItAtShutdown) {
  log::ScopedCapture logs;
  ASSERT_TRUE(run_setup());
  auto started = [&] {
    // The scheduler logs under its own target, which keeps its lines out of the exact list
    // compared in the first test.
    auto lines = logs->messages("lorewell_lib::services::sync_scheduler");
    return std::find(lines.begin(), lines.end(), "[sync-scheduler] 启动") != lines.end();
  };
  // The line may arrive after setup has returned, so this polls for up to about two seconds (200
  // times 10 ms).
  for (int i = 0; i < 200 && !started(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(started());
  // Waiting on the reload signal, the loop ends as soon as shutdown asks.
  auto t0 = std::chrono::steady_clock::now();
  tasks.stop_all();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}

}  // namespace
}  // namespace lorewell
