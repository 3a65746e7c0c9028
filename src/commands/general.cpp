// Commands of greet, system information, dashboard and configuration values.
#include <fmt/format.h>

#include "commands/dispatch.hpp"
#include "database/config.hpp"
#include "database/dashboard.hpp"
#include "services/crypto.hpp"
#include "services/image.hpp"
#include "state.hpp"
#include "util/time.hpp"
#include "util/unicode.hpp"

namespace lorewell::commands {

namespace {

// What the build targets, from the compiler's own macros.
#if defined(__linux__)
constexpr std::string_view kOs = "linux";
#elif defined(_WIN32)
// _WIN32 is defined for 64-bit Windows targets too, so this branch covers both widths.
constexpr std::string_view kOs = "windows";
#elif defined(__APPLE__)
constexpr std::string_view kOs = "macos";
#else
// The fallback keeps other targets building; get_system_info then reports "unknown".
constexpr std::string_view kOs = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
// GCC and Clang define the first macro and MSVC the second, hence the pairs here and below.
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr std::string_view kArch = "x86";
#elif defined(__riscv) && __riscv_xlen == 64
// __riscv is also defined for 32-bit targets, so the register width has to be tested as well.
constexpr std::string_view kArch = "riscv64";
#else
constexpr std::string_view kArch = "unknown";
#endif

// Shared by reading and deleting, so that a key without a value gets one and the same text.
AppError config_missing(std::string_view key) { return AppError::not_found(fmt::format("配置项 '{}' 不存在", key)); }

// Stored WebDAV passwords are reached only through the password commands.
using services::crypto::is_webdav_password_key;

// For writes and deletes, which name the right place to go. Reading such a key answers
// config_missing instead.
AppError password_key_refused(std::string_view key) {
  return AppError::invalid_input(fmt::format("配置项 '{}' 保存的是 WebDAV 密码，请使用同步设置中的密码功能", key));
}

// Needs no managed state. The refusal is bare text rather than an AppError's, and only a
// zero-length name gets it, since nothing is trimmed.
Reply greet(Invocation& inv) {
  LW_ARG(name, inv.arg<std::string>("name"));
  if (name.empty()) return Reply::reject("名称不能为空");
  return respond_json(Json("Hello, " + name + "! 这是来自后端的问候!"));
}

// Works without the managed state, and an unresolved data directory shows as "unknown" in the
// answer rather than as a rejection.
Reply get_system_info(Invocation& inv) {
  const auto& dir = inv.app().data_dir();
  // Tests `dir` and not `p`, because a path built on an empty base need not be empty itself. A
  // path may hold bytes that are not UTF-8, which JSON text cannot carry, hence the lossy
  // conversion.
  auto text = [&](const std::filesystem::path& p) {
    return dir.empty() ? std::string("unknown") : unicode::lossy(p.string());
  };
  Json info = Json::object();
  info["os"] = kOs;
  info["arch"] = kArch;
  info["appVersion"] = inv.app().version();
  info["dataDir"] = text(dir);
  info["imagesDir"] = text(services::image::images_dir(dir));
  return respond_json(info);
}

// Today is passed in as the local calendar day, so the day changes at local midnight and not at
// UTC's.
Reply get_dashboard_stats(Invocation& inv) {
  LW_STATE(st, inv);
  return respond(database::dashboard_stats(st.db, timeutil::format_local_time("%Y-%m-%d")));
}

Reply get_writing_trend(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(days, inv.opt<std::int32_t>("days"));
  // Without a value the trend covers 30 days; a given number is passed on as it is, zero and
  // negatives included.
  return respond(database::writing_trend(st.db, days.value_or(30)));
}

Reply get_all_config(Invocation& inv) {
  LW_STATE(st, inv);
  auto all = database::list_config_values(st.db);
  if (!all) return Reply::reject(all.error().text());
  // The list is read whole and filtered here, so this line is what keeps password entries out of
  // the reply.
  std::erase_if(*all, [](const AppConfig& c) { return is_webdav_password_key(c.key); });
  return respond_json(Json(*all));
}

Reply get_config(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(key, inv.arg<std::string>("key"));
  // Decided before the database is read and worded like a missing key, so the reply does not tell
  // whether a password is stored.
  if (is_webdav_password_key(key)) return Reply::reject(config_missing(key).text());
  auto value = database::get_config_value(st.db, key);
  if (!value) return Reply::reject(value.error().text());
  // The outer result is a failed read, the inner optional a key without a value; both must be
  // ruled out before the double dereference below.
  if (!*value) return Reply::reject(config_missing(key).text());
  return respond_json(Json(**value));
}

// Both refusals come before the write. The key is stored as sent, without trimming.
Reply set_config(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(key, inv.arg<std::string>("key"));
  LW_ARG(value, inv.arg<std::string>("value"));
  if (key.empty()) return Reply::reject(AppError::invalid_input("配置键不能为空").text());
  if (is_webdav_password_key(key)) return Reply::reject(password_key_refused(key).text());
  return respond(database::set_config_value(st.db, key, value));
}

Reply delete_config(Invocation& inv) {
  LW_STATE(st, inv);
  LW_ARG(key, inv.arg<std::string>("key"));
  if (is_webdav_password_key(key)) return Reply::reject(password_key_refused(key).text());
  auto removed = database::delete_config_value(st.db, key);
  if (!removed) return Reply::reject(removed.error().text());
  // Deleting a key that is not there is a rejection, so a second delete of the same key fails
  // where the first succeeded.
  if (!*removed) return Reply::reject(config_missing(key).text());
  return respond_json(Json(nullptr));
}

// The names are what the page calls. A new command that touches configuration needs the password
// key check in its own body, as the table adds none.
constexpr CommandEntry kCommands[] = {
    {"greet", greet},
    {"get_system_info", get_system_info},
    {"get_dashboard_stats", get_dashboard_stats},
    {"get_writing_trend", get_writing_trend},
    {"get_all_config", get_all_config},
    {"get_config", get_config},
    {"set_config", set_config},
    {"delete_config", delete_config},
};

}  // namespace

// Gives a view of the static table, so nothing is copied and the caller owns nothing.
std::span<const CommandEntry> general_commands() { return kCommands; }

}  // namespace lorewell::commands
