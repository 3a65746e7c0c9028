// Statements of the dashboard and the settings list: counts over the library, the writing trend
// by day, and every stored configuration value. Each function takes the lock itself.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "database/notes.hpp"
#include "models/library.hpp"

namespace lorewell::database {

struct DashboardStats {
  std::uint64_t total_notes = 0;
  std::uint64_t total_folders = 0;
  std::uint64_t total_tags = 0;
  std::uint64_t total_links = 0;
  std::uint64_t today_updated = 0;
  std::uint64_t total_words = 0;
};
Json serialize_dashboard_stats(const DashboardStats& stats);
inline void to_json(Json& j, const DashboardStats& v) { j = serialize_dashboard_stats(v); }

// The six counts under one hold of the lock; `today` is the local date YYYY-MM-DD.
Result<DashboardStats> dashboard_stats(DbMutex& db, std::string_view today);
// Live notes by the day of their last change, oldest day first, from the start of the local day
// `days` days ago (a modifier SQLite rejects gives an empty list).
Result<std::vector<DailyWritingStat>> writing_trend(DbMutex& db, std::int32_t days);
// Every configuration row, by key.
Result<std::vector<AppConfig>> list_config_values(DbMutex& db);

}  // namespace lorewell::database
