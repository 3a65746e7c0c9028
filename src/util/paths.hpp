// Where the application keeps its files, and the one path-containment check of the project.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "error.hpp"

namespace lorewell::paths {

inline constexpr const char* kBundleId = "com.fenmore.lw";

// $LOREWELL_DATA_DIR, else $XDG_DATA_HOME/com.fenmore.lw, else ~/.local/share/com.fenmore.lw.
std::filesystem::path data_dir();

// $XDG_CONFIG_HOME/com.fenmore.lw, else ~/.config/com.fenmore.lw: per-user files that must not
// travel with the data directory.
std::filesystem::path config_dir();

// The user's home: $HOME, else the account's home directory, else the user's runtime folder
// (/run/user/<uid>). Never a folder other users share.
std::filesystem::path home_dir();

// A directory that exists must belong to this user: another user who made it first could read
// and replace what goes in it. The error (Custom) names the directory and its owner.
Result<void> check_owner(const std::filesystem::path& dir);

// Creates the directory, readable by the user alone, and any missing parents (with the usual
// mode); an existing directory is left as it is.
std::error_code create_private_dir(const std::filesystem::path& dir);

// True when `path` lies inside `root` (or is root itself), compared component by component after
// making both absolute and lexically normal. Existing parts are resolved through symlinks, so a
// link that leads out of root is outside.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace lorewell::paths
