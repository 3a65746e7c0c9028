/*
 * Picks a Markdown file out of a second launch's arguments and, after bringing the window back,
 * sends its path to the page.
 */
#include "tray/second_launch.hpp"

#include "util/log.hpp"
#include "util/unicode.hpp"

namespace lorewell::tray {

std::optional<std::string> find_markdown_arg(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with('-')) continue;
    std::string lower = unicode::to_lower(arg);
    if (lower.ends_with(".md") || lower.ends_with(".markdown")) return arg;
  }
  return std::nullopt;
}

void on_second_instance(const AppHandle& app, MainWindow* window, std::span<const std::string> args,
                        const std::filesystem::path& cwd) {
  show_main_window(window);
  auto md = find_markdown_arg(args);
  if (!md) return;
  std::filesystem::path path(*md);
  // With cwd "/srv/docs", "../a.md" becomes "/srv/a.md"; an absolute path, or any path without an
  // absolute cwd, goes on as given.
  if (path.is_relative() && cwd.is_absolute()) path = (cwd / path).lexically_normal();
  log::info("lorewell_lib", "[single-instance] 新实例传入 md: {}", path.string());
  app.emit("open-md-file", Json(path.string()));
}

}  // namespace lorewell::tray
