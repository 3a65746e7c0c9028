// Libraries for the sync tests: a populated data directory (notes, a trashed note, folders, tags,
// images, a PDF and a Word source, settings, an AI model with an API key, a stored WebDAV
// password), a picture of everything an import may touch (to show that a refused import changed
// nothing), and snapshot folders zipped by other tools.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <filesystem>
#include <map>
#include <string>

#include "database/config.hpp"

#include "database/schema.hpp"
#include "services/crypto.hpp"
#include "services/sync.hpp"
#include "support/app_fixture.hpp"
#include "support/zip_tools.hpp"

namespace lorewell::testing {

inline constexpr std::string_view kLocalApiKey = "sk-local-api-key-0123456789";

// Rows and files of a small library.
inline void populate(AppState& st, const std::string& tag = "A") {
  exec_sql(st, fmt::format(R"(
INSERT INTO folders (name) VALUES ('{0}-folder');
INSERT INTO notes (title, content, folder_id) VALUES ('{0} note one', 'first body', 1);
INSERT INTO notes (title, content) VALUES ('{0} note two', 'second body');
INSERT INTO notes (title, content, is_deleted) VALUES ('{0} trashed', 'gone', 1);
INSERT INTO tags (name) VALUES ('{0}-t1'), ('{0}-t2');
INSERT INTO ai_models (name, provider, api_url, api_key, model_id) VALUES ('cloud', 'openai', 'https://api.example/v1', '{1}', 'gpt');
)",
                           tag, kLocalApiKey));
  const auto& d = st.data_dir;
  write_file(d / "lw_assets/images/1/a.png", tag + "-png-a");
  write_file(d / "lw_assets/images/2/b.png", tag + "-png-b");
  write_file(d / "pdfs/1.pdf", tag + "-pdf");
  write_file(d / "sources/2.docx", tag + "-docx");
  write_file(d / "settings.json", fmt::format("{{\"lightTheme\": \"{}\"}}", tag));
  ASSERT_TRUE(services::crypto::save_webdav_password(st.db, "alice", "alice-pw"));
}

// Everything an import may change: the files (the database's own files, its derived index and
// the logs aside) and
// the rows of the library's tables.
inline std::map<std::string, std::string> picture(AppState& st) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(st.data_dir)) {
    auto rel = e.path().lexically_relative(st.data_dir).generic_string();
    // The substring index beside it is made again from the notes at every open.
    if (rel == "app.db" || rel == "app.db-wal" || rel == "app.db-shm" || rel.starts_with("app.db-search")) continue;
    out["file:" + rel] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  }
  auto conn = st.db.lock();
  EXPECT_TRUE(conn);
  if (!conn) return out;
  for (const char* table : {"notes", "folders", "tags", "note_tags", "app_config", "ai_models", "tasks"}) {
    auto stmt = (*conn)->prepare(fmt::format("SELECT * FROM {} ORDER BY rowid", table));
    EXPECT_TRUE(stmt);
    std::string rows;
    while (*stmt->step()) {
      for (int i = 0; i < sqlite3_column_count(stmt->raw()); ++i) {
        const unsigned char* t = sqlite3_column_text(stmt->raw(), i);
        rows += t ? reinterpret_cast<const char*>(t) : "NULL";
        rows += "|";
      }
      rows += "\n";
    }
    out["table:" + std::string(table)] = rows;
  }
  return out;
}

// The counts of a manifest for the files of `entries` (pictures, PDFs and source files, and
// their bytes), with `notes` live notes in the archive's database.
inline SyncStats stats_of(const std::vector<PyEntry>& entries, std::uint64_t notes = 0) {
  SyncStats s;
  s.notes_count = notes;
  for (const auto& e : entries) {
    const auto slash = e.name.find('/');
    if (slash == std::string::npos || e.name.back() == '/') continue;
    const std::string top = e.name.substr(0, slash);
    std::uint64_t* count = top == "lw_assets" ? &s.images_count
                           : top == "pdfs"    ? &s.pdfs_count
                           : top == "sources" ? &s.sources_count
                                              : nullptr;
    if (!count) continue;
    ++*count;
    s.assets_size += e.data.size() * e.repeat;
  }
  return s;
}

// The same for the files of a folder that is zipped whole.
inline SyncStats stats_of_tree(const std::filesystem::path& tree, std::uint64_t notes = 0) {
  std::vector<PyEntry> entries;
  for (auto& e : std::filesystem::recursive_directory_iterator(tree))
    if (e.is_regular_file())
      entries.push_back({e.path().lexically_relative(tree).generic_string(), read_file(e.path())});
  return stats_of(entries, notes);
}

inline constexpr std::string_view kAllScopeJson =
    R"({"notes": true, "images": true, "pdfs": true, "sources": true, "settings": true})";

inline std::string manifest_json(int schema_version = 1, std::string_view scope = kAllScopeJson,
                                 const SyncStats& stats = {}) {
  return fmt::format(
      R"({{"schemaVersion": {}, "device": "peer-pc", "exportedAt": "2024-05-01T12:00:00", "appVersion": "1.0.0", "scope": {}, "stats": {}}})",
      schema_version, scope, json::dump(serialize_sync_stats(stats)));
}

// A manifest of every scope that counts what the archive of `entries` holds.
inline std::string manifest_for(const std::vector<PyEntry>& entries, std::uint64_t notes = 0) {
  return manifest_json(1, kAllScopeJson, stats_of(entries, notes));
}

// A database file made by the application in `dir`, with the statements run on it, closed.
inline std::filesystem::path make_database(const std::filesystem::path& dir, const std::string& sql = "") {
  std::filesystem::create_directories(dir);
  {
    auto st = make_state(dir);
    if (!sql.empty()) exec_sql(*st, sql);
  }
  return dir / "app.db";
}

}  // namespace lorewell::testing
