/*
 * Runs the read-only aggregate queries of the dashboard and lists the stored settings. The
 * statistics are gathered one query after another into a single struct, and the first failure
 * discards it, so a caller gets complete figures or an error. The trend and the settings list each
 * map the rows of one query through a row reader.
 */
#include "database/dashboard.hpp"

#include <fmt/format.h>

#include "database/notes.hpp"
#include "database/rows.hpp"

namespace lorewell::database {

Json serialize_dashboard_stats(const DashboardStats& s) {
  Json j = Json::object();
  j["total_notes"] = s.total_notes;
  j["total_folders"] = s.total_folders;
  j["total_tags"] = s.total_tags;
  j["total_links"] = s.total_links;
  j["today_updated"] = s.today_updated;
  j["total_words"] = s.total_words;
  return j;
}

Result<DashboardStats> dashboard_stats(DbMutex& mutex, std::string_view today) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // Runs a query that answers one number, binding `params` in order to ?1, ?2 and so on.
  auto count = [&](std::string_view sql, auto... params) -> Result<std::uint64_t> {
    return db((*conn)->query_row(
        sql, [](const sqlite::Row& r) { return sqlite::row_get_count(r, 0); }, params...));
  };
  DashboardStats s;
  // Ties a counter to its query through a pointer to member, so another plain table count needs
  // just one more entry below.
  struct Query {
    std::uint64_t DashboardStats::*field;
    std::string_view sql;
  };
  auto live = count_live_notes(**conn);
  if (!live) return std::unexpected(live.error());
  s.total_notes = *live;
  const Query queries[] = {
      {&DashboardStats::total_folders, "SELECT COUNT(*) FROM folders"},
      {&DashboardStats::total_tags, "SELECT COUNT(*) FROM tags"},
      {&DashboardStats::total_links, "SELECT COUNT(*) FROM note_links"},
  };
  for (const auto& q : queries) {
    auto v = count(q.sql);
    if (!v) return std::unexpected(v.error());
    s.*q.field = *v;
  }
  // The texts that start with today's date are exactly those from today up to the next date
  // prefix: a range of the list-order index, counted without reading a note. The word total is
  // summed from its own small index.
  std::string next_prefix(today);
  // Raising the last character gives the exclusive upper bound: 2024-05-09 becomes 2024-05-0:, as
  // ':' follows '9' in ASCII, so 2024-05-09 23:59:59 is still inside. `back` on an empty string is
  // undefined, hence the check.
  if (!next_prefix.empty()) ++next_prefix.back();
  auto today_updated = count("SELECT COUNT(*) FROM notes WHERE is_deleted = 0 AND updated_at >= ?1 AND updated_at < ?2",
                             std::string(today), next_prefix);
  if (!today_updated) return std::unexpected(today_updated.error());
  s.today_updated = *today_updated;
  // SUM over no rows is NULL, which COALESCE turns into 0 when there is no live note.
  auto words = count("SELECT COALESCE(SUM(word_count), 0) FROM notes WHERE is_deleted = 0");
  if (!words) return std::unexpected(words.error());
  s.total_words = *words;
  return s;
}

// "+is_deleted": the updated_at range is the selective part, not the flag.
Result<std::vector<DailyWritingStat>> writing_trend(DbMutex& mutex, std::int32_t days) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  // With days = 7 the modifier is "-7 days". The bound is a bare date, which sorts before any time
  // on that day, so the whole first day counts. Days without a changed note get no row.
  return db((*conn)->query_list("SELECT " +
                                    fields::select_list(fields::kDailyWritingStat, "",
                                                        {{"date", "DATE(updated_at)"},
                                                         {"note_count", "COUNT(*)"},
                                                         {"word_count", "COALESCE(SUM(word_count), 0)"}}) +
                                    " FROM notes WHERE +is_deleted = 0 AND updated_at >= DATE('now', 'localtime', ?1) "
                                    "GROUP BY date ORDER BY date",
                                read_writing_stat_row, fmt::format("-{} days", days)));
}

Result<std::vector<AppConfig>> list_config_values(DbMutex& mutex) {
  auto conn = mutex.lock();
  if (!conn) return std::unexpected(conn.error());
  return db((*conn)->query_list("SELECT " + fields::select_list(fields::kAppConfig) + " FROM app_config ORDER BY key",
                                read_config_pair_row));
}

}  // namespace lorewell::database
