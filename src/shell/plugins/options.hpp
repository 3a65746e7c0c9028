// Settings of the shell's plugins that differ between a real run and a test: where the updater
// looks and installs, where launch at login writes, how the opener launches. Plain values; the
// defaults are those of a real run.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "error.hpp"

namespace lorewell::shell::plugins {

struct UpdaterOptions {
  // The release manifest's addresses, tried in order; empty: those of the configuration.
  std::vector<std::string> endpoints;
  // Base64 of the minisign public-key file; empty: the configuration's key.
  std::string pubkey;
  // A PEM file of trusted certificates for HTTPS; empty: the system's store.
  std::string ca_file;
  // The file an update replaces; empty: the running executable.
  std::filesystem::path install_path;
  // The manifest's platform key of this build: the program itself, for an install this user
  // may replace.
  std::string target = "linux-x86_64";
  // The key of the build's Debian package, for a program the package manager installed.
  std::string package_target = "linux-x86_64-deb";
  // Where the package manager lists the files of each package ("<name>.list").
  std::filesystem::path dpkg_info_dir = "/var/lib/dpkg/info";
  // Where a downloaded package is kept for the system's installer; empty:
  // $XDG_CACHE_HOME/com.fenmore.lw/updates (~/.cache/...).
  std::filesystem::path download_dir;
  // Largest download accepted, in bytes.
  std::uint64_t max_download = 512ull * 1024 * 1024;
};

struct PluginOptions {
  UpdaterOptions updater;
  // The folder of XDG autostart entries; empty: $XDG_CONFIG_HOME/autostart (~/.config/autostart).
  std::filesystem::path autostart_dir;
  // The command line written into the autostart entry; empty: the running executable.
  std::filesystem::path executable;
  // Opens a URI with the system's default handler; empty: g_app_info_launch_default_for_uri.
  std::function<Result<void>(const std::string& uri)> launch_uri;
  // The D-Bus bus on which the file manager is asked to show an item; empty: the session bus.
  std::string file_manager_bus;
};

}  // namespace lorewell::shell::plugins
