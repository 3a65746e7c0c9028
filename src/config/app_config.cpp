/*
 * Builds the configuration record from literals, an icon painted at compile time and the embedded
 * asset set, and supplies the parsing and ordering of semantic versions. build_generated_context
 * runs the version constant through parse_semver, so the text and the parsed package version
 * cannot drift apart, and it returns an error instead of a record when a check fails. parse_semver
 * cuts off build metadata, then the pre-release, then reads three numbers; compare weighs the
 * numbers first and the pre-release last. The record refers to the icon bytes and the asset set
 * without owning them, which works because both have static storage.
 */
#include "config/app_config.hpp"

#include <charconv>

#include <fmt/format.h>

#include "config/assets.hpp"

namespace lorewell::config {

namespace {

// The single source of the version: version(), the configuration's text and the package record all
// derive from it. It must parse as a semantic version, or build_generated_context fails.
constexpr std::string_view kVersion = "1.0.0";

// The default window icon: a white "L" on a violet rounded square, 32 x 32 RGBA.
constexpr std::array<std::uint8_t, 32 * 32 * 4> make_icon() {
  // Zero-filled, so a pixel the loop skips stays fully transparent.
  std::array<std::uint8_t, 32 * 32 * 4> px{};
  constexpr int n = 32, radius = 7;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      // Distance test against the nearest corner circle.
      int cx = x < radius ? radius : (x >= n - radius ? n - 1 - radius : x);
      // Clamps the pixel to the range 7 to 24 on each axis, which gives the nearest corner centre,
      // or the pixel's own coordinate along the straight parts. There the distance is 0 and the
      // pixel is inside.
      int cy = y < radius ? radius : (y >= n - radius ? n - 1 - radius : y);
      int dx = x - cx, dy = y - cy;
      // At (0,0) the offsets are -7 and -7, and 98 > 49 leaves the pixel out. At (2,3) they are -5
      // and -4, and 41 keeps it in.
      bool inside = dx * dx + dy * dy <= radius * radius;
      // The L is two overlapping bars: a stem over columns 10 to 14 and rows 7 to 24, and a foot
      // over columns 10 to 22 and rows 20 to 24.
      bool letter = (x >= 10 && x <= 14 && y >= 7 && y <= 24) || (x >= 10 && x <= 22 && y >= 20 && y <= 24);
      // Rows are stored one after another with 4 bytes per pixel, so (1,1) starts at byte (32 + 1)
      // * 4 = 132.
      std::uint8_t* p = &px[(y * n + x) * 4];
      if (!inside) continue;  // transparent
      if (letter) {
        p[0] = 0xff, p[1] = 0xff, p[2] = 0xff;
      } else {
        p[0] = 0x7c, p[1] = 0x3a, p[2] = 0xed;
      }
      // Alpha is set for letter and background alike; without it the painted pixels would stay
      // invisible.
      p[3] = 0xff;
    }
  }
  return px;
}

// Evaluated by the compiler and kept for the whole run, so Icon::rgba can point at it.
constexpr auto kIcon = make_icon();

// Numeric identifiers have no leading zeros; alphanumerics may hold [0-9A-Za-z-].
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return false;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing dot is caught: for "a." the second round starts at
  // 2, equal to the size, finds an empty identifier and fails. For "a" the start moves to 2, past
  // the size of 1, and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view id = text.substr(start, end - start);
    if (id.empty()) return false;
    bool all_digits = true;
    for (char c : id) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      if (c < '0' || c > '9') all_digits = false;
    }
    // Applies to pre-releases and not to build metadata: "01" is refused there, while "0" and "0a"
    // pass. compare_pre relies on this when it compares numbers by length.
    if (numeric_rule && all_digits && id.size() > 1 && id[0] == '0') return false;
    start = end + 1;
  }
  return true;
}

Result<int> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return std::unexpected(AppError::invalid_input(fmt::format("empty {} version number", what)));
  if (part.size() > 1 && part[0] == '0')
    return std::unexpected(AppError::invalid_input(fmt::format("leading zero in {} version", what)));
  int value = 0;
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Stopping short of the end is an error too, otherwise "1x" would read as 1. A number too large
  // for int sets ec and is refused in the same way.
  if (ec != std::errc() || ptr != part.data() + part.size())
    return std::unexpected(AppError::invalid_input(fmt::format("invalid {} version number `{}`", what, part)));
  return value;
}

// Compares two pre-release texts by semantic-version precedence.
int compare_pre(std::string_view a, std::string_view b) {
  // No pre-release means a finished release, which ranks above its pre-releases: 1.0.0 comes after
  // 1.0.0-beta.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  while (true) {
    std::size_t ea = a.find('.'), eb = b.find('.');
    std::string_view ia = a.substr(0, ea), ib = b.substr(0, eb);
    bool na = !ia.empty() && ia.find_first_not_of("0123456789") == std::string_view::npos;
    bool nb = !ib.empty() && ib.find_first_not_of("0123456789") == std::string_view::npos;
    int c = 0;
    // Digits are compared as text, so their length cannot overflow an integer. Without leading
    // zeros the longer number is the larger one: "9" against "10" gives -1 by length. A numeric
    // identifier ranks below an alphanumeric one.
    if (na && nb) c = ia.size() != ib.size() ? (ia.size() < ib.size() ? -1 : 1) : ia.compare(ib);
    else if (na != nb) c = na ? -1 : 1;
    else c = ia.compare(ib);
    if (c != 0) return c < 0 ? -1 : 1;
    // All identifiers so far were equal. If both texts end here they are equal; otherwise the one
    // that ends first ranks lower, so "alpha" comes before "alpha.1".
    if (ea == std::string_view::npos || eb == std::string_view::npos)
      return ea == eb ? 0 : (ea == std::string_view::npos ? -1 : 1);
    a = a.substr(ea + 1);
    b = b.substr(eb + 1);
  }
}

}  // namespace

std::string SemVer::text() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  // The separators are not part of the stored fields, so they are put back here, and left out when
  // the field is empty.
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

int compare(const SemVer& a, const SemVer& b) {
  // The first differing number decides, so 2.0.0 is above 1.9.9 whatever follows.
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  return compare_pre(a.pre, b.pre);
}

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The plus must be cut off before the dash is looked for, because build metadata may itself
  // contain dashes: in "1.0.0+a-b" the dash belongs to the build.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false))
      return std::unexpected(AppError::invalid_input(fmt::format("invalid build metadata in `{}`", text)));
    core = core.substr(0, plus);
  }
  // The first dash is the separator and later ones belong to the pre-release, so "1.0.0-x-y"
  // yields "x-y".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre, true))
      return std::unexpected(AppError::invalid_input(fmt::format("invalid pre-release in `{}`", text)));
    core = core.substr(0, dash);
  }
  int* fields[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = core.find('.');
    if ((i < 2) != (dot != std::string_view::npos))
      return std::unexpected(AppError::invalid_input(fmt::format("`{}` is not of the form major.minor.patch", text)));
    auto n = parse_number(core.substr(0, dot), names[i]);
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return v;
}

std::string AppConfig::csp_text() const {
  std::string out;
  for (const auto& d : csp) {
    // Joins between directives, so the text neither begins nor ends with a separator.
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

std::string_view version() { return kVersion; }

Result<AppConfig> build_generated_context() {
  AppConfig c;
  c.product_name = "Lorewell";
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);

  // Filled in place through the reference. Fields not set below, such as resizable and closable,
  // keep the defaults of WindowConfig.
  WindowConfig& w = c.main_window;
  w.label = "main";
  w.url = "index.html";
  w.title = "闻渊";
  w.width = 1200;
  w.height = 800;
  w.min_width = 900;
  w.min_height = 600;
  w.center = true;
  w.decorations = false;
  w.drag_drop_enabled = false;

  // The page connects only to its own origin (and, in serve mode, the command socket, which the
  // page server adds); frames show only asset addresses (the PDF of a note), and no page of
  // another origin may frame the app.
  c.origin = "lw://localhost";
  c.csp = {
      "default-src 'self'",
      "script-src 'self'",
      "style-src 'self' 'unsafe-inline'",
      "img-src 'self' asset: " + c.origin + " data: blob:",
      "connect-src 'self'",
      "font-src 'self' data:",
      "frame-src " + c.origin + "/asset/",
      "frame-ancestors 'none'",
  };
  c.asset_scope = {"$APPDATA/**"};
  c.dev_url = "http://localhost:1421";
  c.frontend_dist = "../dist";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.updater.endpoints = {
      "https://releases.fenmore.com/lorewell/update.json",
      "https://github.com/fenmore/lorewell-releases/raw/main/update.json",
      "https://gitlab.com/fenmore/lorewell-releases/raw/main/update.json",
  };
  c.updater.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTMzNDdBQjdGRTVCOTdEQQpSV1RhbDF2K3QzbzBFeFgwL0Rock91Mkl"
      "yN2FYdmVaNFNOb3h1NjZUTWdjM3JhMjBVL2NVZXM4OAo=";

  c.package.name = "Lorewell";
  c.package.authors = "fenmore";
  c.package.description = "本地闻渊桌面应用 - 全文搜索、双向链接、知识图谱";
  c.package.crate_name = "lorewell";
  auto v = parse_semver(kVersion);
  if (!v) return std::unexpected(AppError::custom("failed to parse the package version: " + v.error().detail()));
  c.package.version = *v;
  // rfind with position 0 can match at the very start only, which makes this a prefix test.
  if (c.dev_url.rfind("http://", 0) != 0)
    return std::unexpected(AppError::custom("invalid development server address"));

  c.icon.rgba = kIcon;
  // A pointer to the one static set, so copies of the record share it and nobody has to free it.
  c.assets = &embedded_assets();
  return c;
}

}  // namespace lorewell::config
