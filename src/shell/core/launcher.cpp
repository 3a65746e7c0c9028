/*
 * Works out which path starts this program and writes it where it is needed: in a serve command
 * for a shell, or in a desktop entry that starts the program at login. Both go through
 * stable_program, which prefers the installed bin link to the real file. LoginEntry fixes the
 * entry's path once when constructed; enabling, disabling and refreshing then act on that file
 * alone, whose presence is the whole state.
 */
#include "shell/core/launcher.hpp"

#include <unistd.h>

#include <cstdlib>

#include "config/app_config.hpp"
#include "error.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace lorewell::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "lorewell_lib";
constexpr std::string_view kLaunchArgument = "--start-minimized";

// One argument of an Exec line: quoted, with the characters the desktop-entry format reserves
// escaped, and then the string escapes of the file format itself.
std::string exec_argument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    // First pass, for the quoted argument: a$b becomes "a\$b". A percent sign is doubled because a
    // single one starts a field code.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  // Second pass, over the first one's result: "a\$b" becomes "a\\$b", and a backslash in the path
  // ends up as four. Swapping the passes would break the escaping.
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // Compares the files themselves after following links, so a link equals its target. A path that
  // does not exist gives false.
  return fs::equivalent(a, b, ec) && !ec;
}

// A word the shell takes as it is, or the word in single quotes.
std::string shell_word(const std::string& word) {
  // An empty word needs the quotes, or the shell would drop it.
  if (!word.empty() &&
      word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+:@") ==
          std::string::npos)
    return word;
  std::string out = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed and reopened
  // around it: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

fs::path running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Falls back to the bare name when the link cannot be read.
  return ec ? fs::path("lorewell") : exe;
}

bool in_build_folder(const fs::path& exe) {
  std::error_code ec;
  return fs::is_regular_file(exe.parent_path() / "CMakeCache.txt", ec);
}

Result<fs::path> stable_program(const fs::path& exe) {
  if (in_build_folder(exe))
    return std::unexpected(AppError::custom(fmt::format(
        "{} 在构建目录中，开机自启需要安装后的程序：请先安装软件包（make package）或运行 make install", exe.string())));
  // <prefix>/lib/lorewell/lorewell, started through <prefix>/bin/lorewell.
  fs::path dir = exe.parent_path();
  // For /usr/lib/lorewell/lorewell the link tried is /usr/bin/lorewell. It is returned only if it
  // leads to this very executable; otherwise the executable's own path is used.
  if (dir.filename() == "lorewell" && dir.parent_path().filename() == "lib") {
    fs::path link = dir.parent_path().parent_path() / "bin" / "lorewell";
    if (same_file(link, exe)) return link;
  }
  return exe;
}

std::string serve_command(const fs::path& exe) {
  if (in_build_folder(exe)) return "make run ARGS=--serve";
  fs::path program = stable_program(exe).value_or(exe);
  if (const char* path = std::getenv("PATH"); path && *path) {
    std::string_view rest = path;
    while (true) {
      auto colon = rest.find(':');
      // In the last entry colon is npos, and substr then takes all that remains. An empty entry
      // means the current directory.
      std::string_view dir = rest.substr(0, colon);
      // The first "lorewell" on PATH is the one the shell starts.
      fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / "lorewell";
      if (::access(candidate.c_str(), X_OK) == 0) {
        if (same_file(candidate, exe)) return "lorewell --serve";
        // Another program comes first under this name, so the short command would start that one;
        // the full path is given instead.
        break;
      }
      if (colon == std::string_view::npos) break;
      rest = rest.substr(colon + 1);
    }
  }
  return shell_word(program.string()) + " --serve";
}

std::string autostart_entry(const fs::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Lorewell\n"
         "Exec=" +
         exec_argument(program.string()) + " " + std::string(kLaunchArgument) +
         "\n"
         "Icon=" +
         std::string(config::kIdentifier) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

LoginEntry::LoginEntry(fs::path dir) {
  // A given folder wins, then $XDG_CONFIG_HOME/autostart, then .config/autostart under $HOME, or
  // under /tmp without a home.
  if (dir.empty()) {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
      dir = fs::path(xdg) / "autostart";
    } else {
      const char* home = std::getenv("HOME");
      dir = fs::path(home && *home ? home : "/tmp") / ".config" / "autostart";
    }
  }
  entry_ = dir / "lorewell.desktop";
}

Result<bool> LoginEntry::is_enabled() const {
  std::error_code ec;
  bool present = fs::is_regular_file(entry_, ec);
  // A missing entry can set the error code as well, but it means "not enabled"; other errors are
  // passed on.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(AppError::io(ec));
  return present;
}

Result<void> LoginEntry::enable(const fs::path& exe) const {
  // Checked before anything is created, so a refused program leaves no folder or entry behind.
  auto program = stable_program(exe);
  if (!program) return std::unexpected(program.error());
  std::error_code ec;
  fs::create_directories(entry_.parent_path(), ec);
  if (ec) return std::unexpected(AppError::io(ec));
  auto written = files::write_file_atomic(entry_, autostart_entry(*program));
  if (!written) return std::unexpected(written.error());
  return {};
}

Result<void> LoginEntry::disable() const {
  std::error_code ec;
  // Removing a file that is not there is no error, so disabling twice succeeds.
  fs::remove(entry_, ec);
  if (ec) return std::unexpected(AppError::io(ec));
  return {};
}

// Returns true only when the entry was rewritten. It never creates a missing one, which would turn
// autostart on unasked.
bool LoginEntry::refresh(const fs::path& exe) const {
  auto program = stable_program(exe);
  if (!program) return false;
  auto text = files::read_regular_file(entry_);
  if (!text) return false;  // none, or unreadable: nothing to mend
  // Only the Exec line: what the user or the desktop set in the entry (its switch) stays.
  const std::string exec = "Exec=" + exec_argument(program->string()) + " " + std::string(kLaunchArgument);
  std::string mended;
  bool changed = false, found = false;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    std::string line = text->substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only the first Exec line is replaced; later ones, such as those of further groups, are
    // copied as they are.
    if (line.starts_with("Exec=") && !found) {
      found = true;
      changed = line != exec;
      line = exec;
    }
    mended += line + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // With no Exec line there is nothing to mend, so the whole entry is written anew and its other
  // lines are lost.
  if (!found) {
    mended = autostart_entry(*program);
    changed = true;
  }
  if (!changed) return false;
  if (auto written = files::write_file_atomic(entry_, mended); !written) {
    log::warn(kTarget, "[autostart] 无法更新开机自启项 {}: {}", entry_.string(), written.error().text());
    return false;
  }
  log::info(kTarget, "[autostart] 开机自启项已改为启动 {}", program->string());
  return true;
}

}  // namespace lorewell::shell
