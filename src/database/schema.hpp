// The schema module: pragmas, the schema version and the migration driver that brings "app.db"
// from any earlier version (0 for a new file) step by step to the current one. Each step and its
// version change commit together, so a failed step leaves the previous version for the next start.
// REQUIRES: the caller owns the connection for the duration of each call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "util/sqlite.hpp"

namespace lorewell::database::schema {

inline constexpr std::int32_t kCurrentVersion = 15;
inline constexpr std::string_view kLogTarget = "lorewell_lib::database::schema";

Result<void> set_pragma(sqlite::Connection& conn, std::string_view name, std::string_view value);
Result<std::int32_t> get_user_version(sqlite::Connection& conn);
Result<void> set_user_version(sqlite::Connection& conn, std::int32_t version);
// Column names of "notes" or "tasks", in table order.
Result<std::vector<std::string>> table_columns(sqlite::Connection& conn, std::string_view table);

// Runs step `from` (version from -> from + 1) in one immediate transaction with its version
// change. The version is read inside that transaction: when it is no longer `from` (another
// connection migrated meanwhile) nothing runs and the caller reads the version again.
Result<void> run_migration_step(sqlite::Connection& conn, std::int32_t from);

Result<void> run_migrations(sqlite::Connection& conn);

// Removes the statistics of the full-text index's own tables. The migrations' ANALYZE records them
// while the index is empty; planned from those, the index's merges scan whole tables, so that
// every 16th note saved stalls for a time that grows with the library. True when any were removed;
// the connection keeps using what it read until it is reopened.
Result<bool> drop_stale_index_stats(sqlite::Connection& conn);

// The four seed templates, in their order: name, description, content (Markdown).
struct SeedTemplate {
  std::string_view name;
  std::string_view description;
  std::string content;
};
const std::vector<SeedTemplate>& seed_templates();

// Templates that still hold a seed exactly as earlier versions stored it (HTML) get that seed's
// Markdown; every other template, a user's own or an edited seed, is left as it is.
Result<void> replace_earlier_seed_html(sqlite::Connection& conn);

inline constexpr std::string_view kDefaultModelUrl = "http://localhost:11434";

}  // namespace lorewell::database::schema

namespace lorewell::database {

inline constexpr std::string_view kDatabaseFile = "app.db";

// Whether an open attaches the substring index (database/search_index.hpp) and starts its build:
// not for a database that is only checked and migrated before it replaces the library's.
enum class SearchIndex { Attach, Skip };

// Opens "<dir>/app.db" with the application's flags, sets journal_mode WAL and foreign_keys ON,
// migrates it to the current version and adds the extra indexes (database/extra_indexes.hpp).
Result<sqlite::Connection> open_app_database(const std::filesystem::path& data_dir,
                                             SearchIndex search = SearchIndex::Attach);

// A further connection on the same file: the same open settings, no pragmas.
Result<sqlite::Connection> open_second_connection(const std::filesystem::path& db_path);

}  // namespace lorewell::database
