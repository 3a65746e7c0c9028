// Pins what SQLite calls "now" (datetime('now'), date('now')) for connections opened while an
// instance lives: a VFS that wraps the default one, with its clock replaced, is made the default
// and the previous default is restored on destruction. With TZ pinned as well, statements that
// compare with datetime('now','localtime') can be tested at chosen moments such as midnight.
// One instance at a time; tests only.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace lorewell::testing {

class PinnedSqliteClock {
 public:
  explicit PinnedSqliteClock(const char* tz = "Asia/Shanghai") {
    if (const char* previous = std::getenv("TZ")) previous_tz_ = previous;
    setenv("TZ", tz, 1);
    tzset();
    original_ = sqlite3_vfs_find(nullptr);
    sqlite3_vfs_register(pinned_vfs(original_), 1);
  }
  // Connections opened meanwhile keep using the pinned VFS, which therefore lives on. TZ goes back
  // to what it was, so later tests see the machine's zone.
  ~PinnedSqliteClock() {
    sqlite3_vfs_register(original_, 1);
    if (previous_tz_) setenv("TZ", previous_tz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  PinnedSqliteClock(const PinnedSqliteClock&) = delete;
  PinnedSqliteClock& operator=(const PinnedSqliteClock&) = delete;

  // Sets "now" to a local time "YYYY-MM-DD HH:MM:SS" in the pinned TZ.
  static void set_local(const std::string& text) { unix_ms().store(static_cast<long long>(to_time_t(text)) * 1000); }
  static std::chrono::system_clock::time_point local(const std::string& text) {
    return std::chrono::system_clock::from_time_t(to_time_t(text));
  }

 private:
  static std::time_t to_time_t(const std::string& text) {
    std::tm tm{};
    strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    tm.tm_isdst = -1;
    return std::mktime(&tm);
  }
  static std::atomic<long long>& unix_ms() {
    static std::atomic<long long> ms{0};
    return ms;
  }
  // Milliseconds since the Julian epoch, as SQLite's VFS clock counts.
  static sqlite3_int64 julian_ms() { return unix_ms().load() + 210866760000000LL; }

  // A copy of the default VFS (its pAppData included, which the unix VFS relies on) with the clock
  // replaced; made once.
  static sqlite3_vfs* pinned_vfs(const sqlite3_vfs* base) {
    static sqlite3_vfs vfs = [base] {
      sqlite3_vfs v = *base;
      v.zName = "lorewell-pinned-clock";
      v.xCurrentTime = [](sqlite3_vfs*, double* out) {
        *out = static_cast<double>(julian_ms()) / 86400000.0;
        return SQLITE_OK;
      };
      if (v.iVersion >= 2)
        v.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) {
          *out = julian_ms();
          return SQLITE_OK;
        };
      return v;
    }();
    return &vfs;
  }

  sqlite3_vfs* original_;
  std::optional<std::string> previous_tz_;
};

}  // namespace lorewell::testing
