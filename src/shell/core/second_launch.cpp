/*
 * Shows the window for each second launch, then passes on a Markdown path if the arguments contain
 * one.
 */
#include "shell/core/second_launch.hpp"

#include "lib.hpp"
#include "util/log.hpp"

namespace lorewell::shell {

void on_second_instance(const AppHandle& app, tray::MainWindow* window, const std::vector<std::string>& args,
                        const std::filesystem::path& cwd) {
  tray::show_main_window(window);
  auto md = markdown_argument(args);
  if (!md) return;
  std::filesystem::path path(*md);
  // From "/home/u/docs", "../a.md" becomes "/home/u/a.md"; the normalization is purely textual and
  // does not touch the disk.
  if (path.is_relative() && cwd.is_absolute()) path = (cwd / path).lexically_normal();
  log::info("lorewell_lib", "[single-instance] 新实例传入 md: {}", path.string());
  app.emit("open-md-file", Json(path.string()));
}

}  // namespace lorewell::shell
