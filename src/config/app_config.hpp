// The build-time configuration of the application: identity and version, the one main window,
// the content security policy, the asset scope, the updater's endpoints and key, the package
// record and the default window icon. Every value is a constant of the build; the bundle is
// assembled once at start-up and never changes. Safe to read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace lorewell::config {

class AssetSet;

// The bundle identifier. It is also the name of the desktop entry and the icon, and the window's
// class and application id, so that the desktop puts the window under the entry.
inline constexpr std::string_view kIdentifier = "com.fenmore.lw";

struct SemVer {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string pre;    // pre-release, without the "-"
  std::string build;  // build metadata, without the "+"

  std::string text() const;
  // Precedence order of semantic versions (build metadata ignored).
  friend int compare(const SemVer& a, const SemVer& b);
};

// "1.0.0", "2.1.3-beta.1+exp" ...; an error (InvalidInput) names what is wrong.
Result<SemVer> parse_semver(std::string_view text);

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool center = false;
  bool decorations = true;
  bool drag_drop_enabled = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // absolute https addresses of one release manifest
  std::string pubkey;                  // base64 of a minisign public-key file
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the underscore form of the name
};

// 32 x 32 RGBA, 8 bits per channel.
struct Icon {
  static constexpr int kSize = 32;
  int width = kSize;
  int height = kSize;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes; empty when not configured
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig main_window;
  // The page's own origin in the window ("lw://localhost"); the policy names it.
  std::string origin;
  // The policy's directives in order, each "name source source ...".
  std::vector<std::string> csp;
  // The asset protocol's scope: "$APPDATA/**".
  std::vector<std::string> asset_scope;
  std::string dev_url;  // used by development builds only
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
  PackageInfo package;
  Icon icon;
  const AssetSet* assets = nullptr;

  // The configured policy text, directives joined by "; ".
  std::string csp_text() const;
};

// Assembles the bundle. Fails only when a constant does not parse.
Result<AppConfig> build_generated_context();

// The application's version in the configuration, "1.0.0".
std::string_view version();

}  // namespace lorewell::config
