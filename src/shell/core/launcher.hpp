// Where the program was installed and how a user starts it again: the launch-at-login entry, the
// hints of serve mode and the updater all need the installed program, not the file that runs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "error.hpp"

namespace lorewell::shell {

// The running executable (/proc/self/exe), or "lorewell" when it cannot be read.
std::filesystem::path running_executable();

// A folder CMake builds into: it holds the build's cache.
bool in_build_folder(const std::filesystem::path& exe);

// The path by which the installed program at `exe` is started: an install puts the program in
// <prefix>/lib/lorewell/ and a link to it at <prefix>/bin/lorewell, whose path stays when the
// files behind it change. Fails for a program in a build folder, which moves and is wiped.
Result<std::filesystem::path> stable_program(const std::filesystem::path& exe);

// The command that starts serve mode for the program at `exe`, as a user types it:
// "lorewell --serve" when that is the program found on PATH, "make run ARGS=--serve" from a
// build folder, else the program's path.
std::string serve_command(const std::filesystem::path& exe);

// The launch-at-login entry's text for the program at `program`.
std::string autostart_entry(const std::filesystem::path& program);

// Launch at login, kept in one XDG autostart entry.
class LoginEntry {
 public:
  // `dir` empty: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
  explicit LoginEntry(std::filesystem::path dir = {});

  Result<bool> is_enabled() const;
  // Writes the entry for the program at `exe` (its stable path).
  Result<void> enable(const std::filesystem::path& exe) const;
  Result<void> disable() const;
  // An entry written by another copy of the program (an older path) is rewritten for `exe`;
  // none is made, and a program in a build folder leaves the entry as it is. True if rewritten.
  bool refresh(const std::filesystem::path& exe) const;

  const std::filesystem::path& path() const { return entry_; }

 private:
  std::filesystem::path entry_;
};

}  // namespace lorewell::shell
