// The snapshot import. Three stages, and nothing of the library changes before the third:
//   1. check: the central directory, the manifest, every entry's name, type and size;
//   2. stage: every entry is extracted into a folder beside the database ("app.db.import-…",
//      a name no archive entry may take), and a snapshot database is checked, migrated and given
//      this computer's stored secrets;
//   3. commit: staged files are moved into place, each replaced file kept aside, and the database
//      is swapped in last; a failure undoes every move in reverse order.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "database/rows.hpp"
#include "database/schema.hpp"
#include "database/sync_history.hpp"
#include "database/with_connection.hpp"
#include "services/crypto.hpp"
#include "services/sync.hpp"
#include "services/sync_archive.hpp"
#include "services/sync_journal.hpp"
#include "services/sync_scheduler.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::sync {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxSettingsFile = 16ull * 1024 * 1024;
// Folder entries an archive may hold beyond its files.
constexpr std::uint64_t kFolderEntriesMargin = 16;

using files::last_os_error;

using Fd = files::UniqueFd;

// An entry name fit for a message: control characters (NUL included) shown escaped.
std::string shown(std::string_view raw) {
  std::string out;
  for (unsigned char c : unicode::lossy(raw)) {
    if (c < 0x20) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

AppError unsafe(std::string_view name, std::string_view why) {
  return AppError::custom(fmt::format("同步包含有不安全的条目，已拒绝导入: {} ({})", shown(name), why));
}

AppError disagrees(std::string_view what, std::uint64_t held, std::uint64_t counted, std::string_view unit = "个") {
  return AppError::custom(
      fmt::format("同步包内容与清单不符，已拒绝导入: {} 有 {} {}，清单记录了 {} {}", what, held, unit, counted, unit));
}

bool dots_and_blanks(std::string_view s) { return s.find_first_not_of(". ") == std::string_view::npos; }

bool starts_with_app_db(std::string_view s) {
  if (s.size() < 6) return false;
  return unicode::to_lower(s.substr(0, 6)) == "app.db";
}

fs::path join(const fs::path& base, const std::vector<std::string>& comps) {
  fs::path p = base;
  for (const auto& c : comps) p /= c;
  return p;
}

// ---- Stage 1: the archive's table of contents ----------------------------------------------

struct Planned {
  ZipEntry entry;
  std::vector<std::string> components;
  std::uint64_t size = 0;
  bool manifest = false;
};

struct CheckedArchive {
  SyncManifest manifest;
  std::vector<Planned> entries;  // archive order, the manifest included
  std::uint64_t total_bytes = 0;
};

Result<CheckedArchive> check_archive(const fs::path& archive, const ImportLimits& limits) {
  auto central = scan_central_directory(archive);
  if (!central) return std::unexpected(AppError::custom(fmt::format("解析 ZIP 失败: {}", central.error().detail())));
  auto reader = ZipReader::open(archive);
  if (!reader) return std::unexpected(AppError::custom(fmt::format("解析 ZIP 失败: {}", reader.error().detail())));

  CheckedArchive out;
  bool manifest_found = false;
  std::string manifest_text;
  std::optional<AppError> manifest_error;
  for (;;) {
    ZipEntry e;
    auto more = reader->next(e);
    if (!more) return std::unexpected(AppError::custom(fmt::format("读取 ZIP 条目失败: {}", more.error().detail())));
    if (!*more) break;
    if (out.entries.size() >= limits.max_entries)
      return std::unexpected(AppError::custom(fmt::format("同步包条目超过 {} 个，已拒绝导入", limits.max_entries)));
    Planned p{e};
    if (e.name == kManifestEntry && !manifest_found && e.type == ZipEntry::Type::File && !e.encrypted) {
      manifest_found = true;
      p.manifest = true;
      auto read = reader->read_data(
          [&](const char* data, std::size_t n) -> Result<void> {
            manifest_text.append(data, n);
            return {};
          },
          limits.max_manifest_bytes);
      if (!read) manifest_error = read.error();
    }
    out.entries.push_back(std::move(p));
  }
  if (!manifest_found) return std::unexpected(AppError::custom("ZIP 缺少 manifest.json，不是合法的同步包"));
  if (manifest_error) return std::unexpected(*manifest_error);
  if (auto bad = unicode::utf8_error(manifest_text))
    return std::unexpected(AppError::io(fmt::format("stream did not contain valid UTF-8: {}", *bad)));
  auto manifest = deserialize_sync_manifest(manifest_text);
  if (!manifest) return std::unexpected(manifest.error());
  if (manifest->schema_version > kSnapshotVersion)
    return std::unexpected(AppError::custom(
        fmt::format("同步包版本 {} 高于当前应用支持的 {}, 请升级应用", manifest->schema_version, kSnapshotVersion)));
  out.manifest = *manifest;

  if (central->size() != out.entries.size())
    return std::unexpected(AppError::custom("解析 ZIP 失败: 中央目录与读到的条目不一致"));
  std::set<std::string> seen;
  std::uint64_t images = 0, pdfs = 0, sources = 0, other = 0, folders = 0, asset_bytes = 0;
  for (std::size_t i = 0; i < out.entries.size(); ++i) {
    Planned& p = out.entries[i];
    const CentralRecord& rec = (*central)[i];
    if (rec.name.find('\0') != std::string::npos) return std::unexpected(unsafe(rec.name, "名称含有 NUL"));
    if (p.entry.name == kManifestEntry) {
      if (!p.manifest) return std::unexpected(unsafe(p.entry.name, "重复的条目"));
      continue;
    }
    if (p.entry.type == ZipEntry::Type::Symlink) return std::unexpected(unsafe(p.entry.name, "符号链接"));
    if (p.entry.type == ZipEntry::Type::Other) return std::unexpected(unsafe(p.entry.name, "特殊文件"));
    if (p.entry.encrypted)
      return std::unexpected(AppError::custom(fmt::format("读取 ZIP 条目失败: {}: 条目已加密", shown(p.entry.name))));
    auto comps = safe_entry_components(p.entry.name);
    if (!comps) return std::unexpected(unsafe(p.entry.name, "路径不在数据目录之内"));
    if (comps->front() == kBackupsFolder) return std::unexpected(unsafe(p.entry.name, "安全副本的位置"));
    std::string key;
    for (const auto& c : *comps) key += "/" + c;
    if (!seen.insert(key).second) return std::unexpected(unsafe(p.entry.name, "重复的条目"));
    p.components = std::move(*comps);
    if (p.entry.type == ZipEntry::Type::Directory) {
      ++folders;
      continue;
    }
    const std::string& top = p.components.front();
    if (p.components.size() > 1 && top == kAssetsFolder) ++images;
    else if (p.components.size() > 1 && top == kPdfsFolder) ++pdfs;
    else if (p.components.size() > 1 && top == kSourcesFolder) ++sources;
    else if (p.components.size() > 1 || (top != kDatabaseEntry && top != kSettingsFile)) ++other;
    p.size = rec.uncompressed_size;
    if (p.entry.size && *p.entry.size != p.size) return std::unexpected(unsafe(p.entry.name, "大小与目录不符"));
    if (p.components.size() > 1 && (top == kAssetsFolder || top == kPdfsFolder || top == kSourcesFolder))
      asset_bytes += p.size;
    out.total_bytes += p.size;
    if (p.size > limits.max_total_bytes || out.total_bytes > limits.max_total_bytes)
      return std::unexpected(
          AppError::custom(fmt::format("同步包解压后超过 {} 字节，已拒绝导入", limits.max_total_bytes)));
    if (p.size > limits.ratio_exempt_bytes &&
        (rec.compressed_size == 0 || p.size / rec.compressed_size > limits.max_ratio))
      return std::unexpected(AppError::custom(
          fmt::format("同步包条目压缩比异常（超过 {}:1），已拒绝导入: {}", limits.max_ratio, shown(p.entry.name))));
  }
  // What the archive holds is what its manifest counts, exactly: a manifest that says more or
  // less than the archive is as inconsistent as any other damage.
  const SyncStats& stats = out.manifest.stats;
  for (auto [held, counted, what] :
       {std::tuple{images, stats.images_count, kAssetsFolder}, std::tuple{pdfs, stats.pdfs_count, kPdfsFolder},
        std::tuple{sources, stats.sources_count, kSourcesFolder},
        std::tuple{other, std::uint64_t{0}, std::string_view("其他位置")}}) {
    if (held != counted) return std::unexpected(disagrees(what, held, counted));
  }
  // Without a database there are no rows to count; with one they are counted once it is staged.
  const bool database = std::any_of(out.entries.begin(), out.entries.end(), [](const Planned& p) {
    return p.components.size() == 1 && p.components[0] == kDatabaseEntry && p.entry.type == ZipEntry::Type::File;
  });
  for (auto [counted, what] :
       {std::pair{stats.notes_count, "数据库中的笔记"}, std::pair{stats.folders_count, "数据库中的文件夹"},
        std::pair{stats.tags_count, "数据库中的标签"}})
    if (!database && counted != 0) return std::unexpected(disagrees(what, 0, counted));
  if (asset_bytes != stats.assets_size)
    return std::unexpected(disagrees("资源文件", asset_bytes, stats.assets_size, "字节"));
  // Folder entries are not counted; a peer's tool may add one for each folder it packs.
  const std::uint64_t files = images + pdfs + sources + other;
  if (folders > files + kFolderEntriesMargin + files / 100)
    return std::unexpected(AppError::custom(
        fmt::format("同步包内容与清单不符，已拒绝导入: 文件夹条目 有 {} 个条目，而文件只有 {} 个", folders, files)));
  return out;
}

// ---- Stage 2: staging --------------------------------------------------------------------------

class Staging {
 public:
  static Result<Staging> create(const fs::path& data_dir) {
    std::string tmpl = (data_dir / fmt::format("{}XXXXXX", kStagingPrefix)).string();
    if (!::mkdtemp(tmpl.data())) return std::unexpected(AppError::io(last_os_error()));
    Staging s{fs::path(tmpl)};
    std::error_code ec;
    fs::create_directory(s.files(), ec);
    if (!ec) fs::create_directory(s.old(), ec);
    if (ec) return std::unexpected(AppError::io(ec));
    return s;
  }
  Staging(Staging&& o) noexcept : dir_(std::exchange(o.dir_, {})), keep_(o.keep_) {}
  ~Staging() {
    if (dir_.empty() || keep_) return;
    remove_staging(dir_);
  }
  const fs::path& dir() const { return dir_; }
  fs::path files() const { return dir_ / "new"; }
  fs::path old() const { return dir_ / "old"; }
  fs::path database() const { return dir_ / "app.db"; }
  fs::path database_backup() const { return dir_ / "app.db.backup"; }
  // Keeps the folder: it holds files that could not be put back.
  void keep() { keep_ = true; }

 private:
  explicit Staging(fs::path dir) : dir_(std::move(dir)) {}
  fs::path dir_;
  bool keep_ = false;
};

Result<void> check_free_space(const fs::path& dir, std::uint64_t needed) {
  struct statvfs st {};
  if (::statvfs(dir.c_str(), &st) != 0) return {};
  const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  // The staged copy and, in the worst case, the kept-aside originals live on the same disk.
  const std::uint64_t margin = 64ull << 20;
  if (needed + margin > free)
    return std::unexpected(
        AppError::custom(fmt::format("磁盘空间不足: 导入需要约 {} 字节，可用 {} 字节", needed + margin, free)));
  return {};
}

Result<void> extract_all(const fs::path& archive, const CheckedArchive& checked, const Staging& staging,
                         const RunWatch& watch) {
  auto reader = ZipReader::open(archive);
  if (!reader) return std::unexpected(AppError::custom(fmt::format("解析 ZIP 失败: {}", reader.error().detail())));
  const std::uint64_t file_count = std::count_if(checked.entries.begin(), checked.entries.end(), [](const Planned& p) {
    return !p.manifest && p.entry.type == ZipEntry::Type::File;
  });
  std::uint64_t current = 0;
  for (const Planned& p : checked.entries) {
    LW_TRY_VOID(watch.check());
    ZipEntry e;
    auto more = reader->next(e);
    if (!more) return std::unexpected(AppError::custom(fmt::format("读取 ZIP 条目失败: {}", more.error().detail())));
    if (!*more || e.name != p.entry.name)
      return std::unexpected(AppError::custom("读取 ZIP 条目失败: 两次读取的条目不一致"));
    if (p.manifest) continue;
    std::error_code ec;
    if (p.entry.type == ZipEntry::Type::Directory) {
      fs::create_directories(join(staging.files(), p.components), ec);
      if (ec) return std::unexpected(AppError::io(ec));
      continue;
    }
    watch.tell(++current, file_count, p.entry.name);
    const bool database = p.components.size() == 1 && p.components[0] == kDatabaseEntry;
    const fs::path target = database ? staging.database() : join(staging.files(), p.components);
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(AppError::io(ec));
    Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, files::kPrivateFileMode)};
    if (out.fd < 0) return std::unexpected(AppError::io(last_os_error()));
    auto written = reader->read_data(
        [&](const char* d, std::size_t n) -> Result<void> {
          LW_TRY_VOID(watch.check());
          return files::write_all(out.fd, d, n);
        },
        p.size);
    if (!written) return std::unexpected(written.error());
    if (*written != p.size)
      return std::unexpected(AppError::io(fmt::format("条目 {} 的大小与目录不符", shown(p.entry.name))));
  }
  return {};
}

Result<void> check_settings(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return {};
  auto text = files::read_regular_file(file, kMaxSettingsFile);
  if (!text) return std::unexpected(text.error());
  auto parsed = json::parse(*text, INT_MAX);
  if (!parsed || !parsed->is_object())
    return std::unexpected(AppError::custom("同步包中的 settings.json 不是有效的 JSON 对象，已拒绝导入"));
  return {};
}

// What the live database's schema allows a snapshot's database to bring.
struct ReferenceSchema {
  std::map<std::string, std::string> triggers;        // name -> sql
  std::map<std::string, std::string> virtual_tables;  // name -> sql
  std::map<std::string, std::set<std::string>> columns;
};

struct SchemaObject {
  std::string type, name, sql;
};

Result<std::vector<SchemaObject>> schema_objects(sqlite::Connection& conn) {
  return lorewell::db(conn.query_list("SELECT type, name, COALESCE(sql, '') FROM sqlite_schema",
                                      [](const sqlite::Row& r) -> sqlite::Result<SchemaObject> {
                                        SchemaObject o;
                                        auto t = r.get<std::string>(0);
                                        auto n = r.get<std::string>(1);
                                        auto s = r.get<std::string>(2);
                                        if (!t) return std::unexpected(t.error());
                                        if (!n) return std::unexpected(n.error());
                                        if (!s) return std::unexpected(s.error());
                                        return SchemaObject{*t, *n, *s};
                                      }));
}

bool is_virtual(const SchemaObject& o) {
  return o.type == "table" && unicode::to_lower(o.sql.substr(0, 20)).starts_with("create virtual table");
}

Result<std::set<std::string>> column_names(sqlite::Connection& conn, const std::string& table) {
  auto stmt = lorewell::db(conn.prepare("SELECT name FROM pragma_table_info(?1)"));
  if (!stmt) return std::unexpected(stmt.error());
  LW_TRY_VOID(lorewell::db(stmt->bind(1, table)));
  auto names = lorewell::db(stmt->collect([](const sqlite::Row& r) { return r.get<std::string>(0); }));
  if (!names) return std::unexpected(names.error());
  return std::set<std::string>(names->begin(), names->end());
}

Result<ReferenceSchema> reference_schema(sqlite::Connection& conn) {
  auto objects = schema_objects(conn);
  if (!objects) return std::unexpected(objects.error());
  ReferenceSchema ref;
  for (const auto& o : *objects) {
    if (o.type == "trigger") ref.triggers[o.name] = o.sql;
    if (is_virtual(o)) ref.virtual_tables[o.name] = o.sql;
    if (o.type == "table" && !is_virtual(o) && !o.name.starts_with("sqlite_") && !o.name.starts_with("notes_fts_")) {
      auto cols = column_names(conn, o.name);
      if (!cols) return std::unexpected(cols.error());
      ref.columns[o.name] = std::move(*cols);
    }
  }
  return ref;
}

AppError bad_schema(std::string why) {
  return AppError::custom(fmt::format("同步包中的数据库结构异常，已拒绝导入: {}", why));
}

// Opens the snapshot's database so that nothing of its schema runs: untrusted schema, triggers
// and views off, defensive mode on.
Result<sqlite::Connection> open_untrusted(const fs::path& file) {
  auto conn = lorewell::db(sqlite::Connection::open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX));
  if (!conn) return conn;
  sqlite3* raw = conn->raw();
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, static_cast<int*>(nullptr));
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, static_cast<int*>(nullptr));
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_VIEW, 0, static_cast<int*>(nullptr));
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, static_cast<int*>(nullptr));
  return conn;
}

// Before migration: the version is one we can open, the file is intact, and every trigger and
// virtual table is one of ours (views are refused). Triggers of the releases before the update
// trigger was narrowed to title and content are accepted in their old form.
Result<void> check_before_migration(const fs::path& file, const ReferenceSchema& ref) {
  auto conn = open_untrusted(file);
  if (!conn) return std::unexpected(conn.error());
  auto version = database::schema::get_user_version(*conn);
  if (!version) return std::unexpected(version.error());
  if (*version > database::schema::kCurrentVersion)
    return std::unexpected(AppError::custom(
        fmt::format("数据库版本({})高于应用支持的版本({}), 请升级应用", *version, database::schema::kCurrentVersion)));
  if (*version < 0) return std::unexpected(AppError::custom(fmt::format("未知的数据库版本: {}", *version)));
  auto report = lorewell::db(
      conn->query_list("PRAGMA integrity_check", [](const sqlite::Row& r) { return r.get<std::string>(0); }));
  if (!report) return std::unexpected(report.error());
  if (report->size() != 1 || report->front() != "ok")
    return std::unexpected(AppError::custom(
        fmt::format("同步包中的数据库已损坏，已拒绝导入: {}", report->empty() ? "" : report->front())));
  auto objects = schema_objects(*conn);
  if (!objects) return std::unexpected(objects.error());
  for (const auto& o : *objects) {
    if (o.type == "view") return std::unexpected(bad_schema(fmt::format("视图 {}", o.name)));
    if (o.type == "trigger") {
      auto it = ref.triggers.find(o.name);
      bool ours = it != ref.triggers.end() && it->second == o.sql;
      if (!ours && it != ref.triggers.end() && *version < 6) {
        std::string old = it->second;
        constexpr std::string_view kNarrow = "AFTER UPDATE OF title, content ON notes";
        if (auto at = old.find(kNarrow); at != std::string::npos)
          old.replace(at, kNarrow.size(), "AFTER UPDATE ON notes");
        ours = old == o.sql;
      }
      if (!ours) return std::unexpected(bad_schema(fmt::format("触发器 {}", o.name)));
    }
    if (is_virtual(o)) {
      auto it = ref.virtual_tables.find(o.name);
      if (it == ref.virtual_tables.end() || it->second != o.sql)
        return std::unexpected(bad_schema(fmt::format("虚拟表 {}", o.name)));
    }
  }
  return {};
}

// After migration: every table and column the application uses is there.
Result<void> check_after_migration(sqlite::Connection& conn, const ReferenceSchema& ref) {
  for (const auto& [table, columns] : ref.columns) {
    auto have = column_names(conn, table);
    if (!have) return std::unexpected(have.error());
    if (have->empty()) return std::unexpected(bad_schema(fmt::format("缺少表 {}", table)));
    for (const auto& c : columns)
      if (!have->count(c)) return std::unexpected(bad_schema(fmt::format("表 {} 缺少列 {}", table, c)));
  }
  return {};
}

// The stored WebDAV password rows (the exact key prefix).
Result<std::vector<AppConfig>> password_rows(sqlite::Connection& conn) {
  return lorewell::db(
      conn.query_list("SELECT key, value FROM app_config WHERE substr(key, 1, 19) = 'sync.webdav_pw_enc.'",
                      database::read_config_pair_row));
}

// This computer's secrets, which a snapshot never carries.
struct LocalSecrets {
  std::vector<AppConfig> passwords;
  struct ApiKey {
    std::int64_t id;
    std::string provider, api_url, api_key;
  };
  std::vector<ApiKey> api_keys;
  // This computer's sync settings: the WebDAV folder and user, the automatic push.
  std::vector<AppConfig> sync_settings;
  // Its finished history rows (the running row of this import is recorded when it ends).
  std::vector<SyncHistoryItem> history;
};

constexpr std::string_view kLocalSyncKeys[] = {sync_scheduler::kUrlKey, sync_scheduler::kUsernameKey,
                                               sync_scheduler::kEnabledKey, sync_scheduler::kIntervalKey};

Result<LocalSecrets> read_local_secrets(sqlite::Connection& conn) {
  LocalSecrets s;
  auto pw = password_rows(conn);
  if (!pw) return std::unexpected(pw.error());
  s.passwords = std::move(*pw);
  auto keys = lorewell::db(conn.query_list(
      "SELECT id, provider, api_url, api_key FROM ai_models WHERE api_key IS NOT NULL AND api_key != ''",
      [](const sqlite::Row& r) -> sqlite::Result<LocalSecrets::ApiKey> {
        auto id = r.get<std::int64_t>(0);
        auto p = r.get<std::string>(1);
        auto u = r.get<std::string>(2);
        auto k = r.get<std::string>(3);
        if (!id) return std::unexpected(id.error());
        if (!p) return std::unexpected(p.error());
        if (!u) return std::unexpected(u.error());
        if (!k) return std::unexpected(k.error());
        return LocalSecrets::ApiKey{*id, *p, *u, *k};
      }));
  if (!keys) return std::unexpected(keys.error());
  s.api_keys = std::move(*keys);
  auto settings = lorewell::db(conn.query_list("SELECT key, value FROM app_config WHERE key IN (?1, ?2, ?3, ?4)",
                                               database::read_config_pair_row, kLocalSyncKeys[0], kLocalSyncKeys[1],
                                               kLocalSyncKeys[2], kLocalSyncKeys[3]));
  if (!settings) return std::unexpected(settings.error());
  s.sync_settings = std::move(*settings);
  auto history = lorewell::db(
      conn.query_list("SELECT id, direction, started_at, finished_at, success, error, stats_json FROM sync_history "
                      "WHERE finished_at IS NOT NULL ORDER BY id",
                      database::read_sync_history_row));
  if (!history) return std::unexpected(history.error());
  s.history = std::move(*history);
  return s;
}

// Puts this computer's stored passwords into the snapshot's database, and its API keys into the
// rows of the same model at the same address that carry none (a key goes only to the service it
// was entered for); its sync settings and its history rows replace the snapshot's.
Result<void> carry_secrets(sqlite::Connection& conn, const LocalSecrets& s) {
  auto tx = lorewell::db(sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::Immediate));
  if (!tx) return std::unexpected(tx.error());
  for (const auto& row : s.passwords)
    LW_TRY_VOID(lorewell::db(
        conn.execute("INSERT INTO app_config (key, value, updated_at) VALUES (?1, ?2, datetime('now', 'localtime')) "
                     "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                     row.key, row.value)));
  for (const auto& k : s.api_keys)
    LW_TRY_VOID(
        lorewell::db(conn.execute("UPDATE ai_models SET api_key = ?4 WHERE id = ?1 AND provider = ?2 AND api_url = ?3 "
                                  "AND (api_key IS NULL OR api_key = '')",
                                  k.id, k.provider, k.api_url, k.api_key)));
  for (std::string_view key : kLocalSyncKeys)
    LW_TRY_VOID(lorewell::db(conn.execute("DELETE FROM app_config WHERE key = ?1", key)));
  // The library taken in is what this computer now has: nothing of it is unsent.
  LW_TRY_VOID(lorewell::db(
      conn.execute("INSERT INTO app_config (key, value, updated_at) VALUES (?1, datetime('now', 'localtime'), "
                   "datetime('now', 'localtime')) ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
                   "updated_at = excluded.updated_at",
                   kSentAtKey)));
  for (const auto& row : s.sync_settings)
    LW_TRY_VOID(lorewell::db(
        conn.execute("INSERT INTO app_config (key, value, updated_at) VALUES (?1, ?2, datetime('now', 'localtime'))",
                     row.key, row.value)));
  // The history lists this computer's runs only: the snapshot's rows are the other computer's
  // (or copies of ours), and each of ours is kept as it is, however like another it looks.
  LW_TRY_VOID(lorewell::db(conn.execute("DELETE FROM sync_history")));
  for (const auto& h : s.history)
    LW_TRY_VOID(lorewell::db(
        conn.execute("INSERT INTO sync_history (direction, started_at, finished_at, success, error, stats_json) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     h.direction, h.started_at, h.finished_at, h.success, h.error, h.stats_json)));
  return lorewell::db(tx->commit());
}

// The rows the manifest counts are the rows the snapshot's database holds.
Result<void> check_database_counts(sqlite::Connection& conn, const SyncStats& stats) {
  for (auto [sql, counted, what] :
       {std::tuple{"SELECT COUNT(*) FROM notes WHERE is_deleted = 0", stats.notes_count, "数据库中的笔记"},
        std::tuple{"SELECT COUNT(*) FROM folders", stats.folders_count, "数据库中的文件夹"},
        std::tuple{"SELECT COUNT(*) FROM tags", stats.tags_count, "数据库中的标签"}}) {
    auto held = lorewell::db(conn.query_row(sql, [](const sqlite::Row& r) { return sqlite::row_get_count(r, 0); }));
    if (!held) return std::unexpected(held.error());
    if (*held != counted) return std::unexpected(disagrees(what, *held, counted));
  }
  return {};
}

Result<void> prepare_database(AppState& state, const Staging& staging, const SyncStats& stats) {
  auto local = database::with_connection(
      state.db, [](sqlite::Connection& conn) -> Result<std::pair<ReferenceSchema, LocalSecrets>> {
        auto ref = reference_schema(conn);
        if (!ref) return std::unexpected(ref.error());
        auto secrets = read_local_secrets(conn);
        if (!secrets) return std::unexpected(secrets.error());
        return std::pair{std::move(*ref), std::move(*secrets)};
      });
  if (!local) return std::unexpected(local.error());
  LW_TRY_VOID(check_before_migration(staging.database(), local->first));
  auto conn = database::open_app_database(staging.dir(), database::SearchIndex::Skip);
  if (!conn) return std::unexpected(conn.error());
  LW_TRY_VOID(check_after_migration(*conn, local->first));
  LW_TRY_VOID(check_database_counts(*conn, stats));
  LW_TRY_VOID(carry_secrets(*conn, local->second));
  LW_TRY_VOID(lorewell::db(conn->close_now()));
  for (const char* suffix : {"-wal", "-shm"}) {
    std::error_code ec;
    fs::remove(staging.dir() / (std::string(kDatabaseEntry) + suffix), ec);
  }
  return {};
}

// ---- Stage 3: commit -----------------------------------------------------------------------

// The steps that put the staged tree in place, planned whole before anything moves; paths
// relative to the data directory. Refuses (changing nothing) what merge mode cannot place.
struct Planner {
  const fs::path& data_dir;
  fs::path staged_root;  // "<staging>/new", relative
  fs::path old_root;     // "<staging>/old", relative
  bool overwrite;
  std::vector<CommitStep> steps;
  bool settings_replaced = false;

  bool exists(const fs::path& rel) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(data_dir / rel, ec));
  }

  // Overwrite mode: the staged folder (or an empty one) takes the place of the live folder.
  void replace_folder(std::string_view name, bool staged) {
    CommitStep step{CommitStep::Kind::Move, fs::path(name)};
    if (staged) step.staged = staged_root / name;
    if (exists(name)) step.backup = old_root / name;
    steps.push_back(std::move(step));
  }

  void place_file(const fs::path& rel) {
    const bool settings = rel == fs::path(kSettingsFile);
    CommitStep step{CommitStep::Kind::Move, rel, staged_root / rel};
    if (exists(rel)) {
      if (!overwrite && !settings) return;
      step.backup = old_root / rel;
    }
    steps.push_back(std::move(step));
    if (settings) settings_replaced = true;
  }

  Result<void> place_dir(const fs::path& rel) {
    std::error_code ec;
    if (!exists(rel)) {
      steps.push_back({CommitStep::Kind::MakeDir, rel});
      return {};
    }
    if (fs::is_directory(fs::symlink_status(data_dir / rel, ec))) return {};
    if (!overwrite)
      return std::unexpected(AppError::custom(fmt::format("无法合并: {} 已存在且不是文件夹", rel.string())));
    steps.push_back({CommitStep::Kind::Move, rel, std::nullopt, old_root / rel});
    return {};
  }

  // Everything in the staged tree but the replaced folders, parents before their contents.
  Result<void> place_rest(const fs::path& staged_files, const std::set<std::string>& replaced) {
    std::error_code ec;
    fs::recursive_directory_iterator it(staged_files, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::path rel = it->path().lexically_relative(staged_files);
      const bool dir = it->is_directory();
      if (it.depth() == 0 && replaced.count(rel.string())) {
        if (dir) it.disable_recursion_pending();
        continue;
      }
      if (dir) {
        LW_TRY_VOID(place_dir(rel));
      } else {
        place_file(rel);
      }
    }
    if (ec) return std::unexpected(AppError::io(ec));
    return {};
  }
};

// Flushes the whole file system: the staged files are on the disk before they take the live
// names, so that after the swap any step the disk lost can be done again from them.
void sync_file_system(const fs::path& dir) {
  Fd fd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (fd.fd >= 0) ::syncfs(fd.fd);
}

// The library's file alone: the substring index beside it stays, and its build may be reading it.
Result<void> checkpoint(sqlite::Connection& conn) {
  auto busy = lorewell::db(conn.query_row("PRAGMA main.wal_checkpoint(TRUNCATE)",
                                          [](const sqlite::Row& r) { return r.get<std::int64_t>(0); }));
  if (!busy) return std::unexpected(busy.error());
  if (*busy != 0) return std::unexpected(AppError::custom("数据库正忙，无法完成检查点"));
  return {};
}

// replace_live_database with the connection's lock held by the caller.
Result<void> swap_in(sqlite::Connection& conn, const fs::path& db_path, const fs::path& extracted,
                     const fs::path& backup) {
  auto fail_early = [&](AppError e) -> Result<void> {
    std::error_code ec;
    fs::remove(extracted, ec);
    return std::unexpected(std::move(e));
  };
  if (auto flushed = checkpoint(conn); !flushed) return fail_early(flushed.error());
  if (auto closed = lorewell::db(conn.close_now()); !closed) return fail_early(closed.error());

  const fs::path dir = db_path.parent_path();
  auto remove_companions = [&] {
    for (const char* suffix : {"-wal", "-shm"}) {
      std::error_code ec;
      fs::remove(fs::path(db_path.string() + suffix), ec);
    }
  };
  auto reopen_old = [&](AppError why) -> Result<void> {
    // Put the previous file back in one step: the database path is never left without a file.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(backup, ec))) {
      fs::rename(backup, db_path, ec);
      if (ec) log::error(kLogTarget, "恢复原数据库失败: {}，原文件保留在 {}", ec.message(), backup.string());
    }
    remove_companions();
    auto again = database::open_app_database(dir);
    if (again) {
      conn = std::move(*again);
    } else {
      log::error(kLogTarget, "重新打开数据库失败: {}", again.error().text());
    }
    fs::remove(extracted, ec);
    return std::unexpected(std::move(why));
  };

  // A hard link keeps the live file at its name while the backup exists; where links are not
  // possible the file is renamed.
  std::error_code ec;
  fs::remove(backup, ec);
  if (::link(db_path.c_str(), backup.c_str()) != 0) {
    fs::rename(db_path, backup, ec);
    if (ec) {
      auto again = database::open_app_database(dir);
      if (again) conn = std::move(*again);
      return fail_early(AppError::io(ec));
    }
  }
  reached("db-kept");
  remove_companions();
  fs::rename(extracted, db_path, ec);
  if (ec) return reopen_old(AppError::io(ec));
  reached("db-renamed");
  auto opened = database::open_app_database(dir);
  if (!opened) return reopen_old(opened.error());
  conn = std::move(*opened);
  fs::remove(backup, ec);
  return {};
}

}  // namespace

fs::path app_db_path(const fs::path& dir) { return dir / kDatabaseEntry; }

std::optional<std::vector<std::string>> safe_entry_components(std::string_view name) {
  std::string n(name);
  std::replace(n.begin(), n.end(), '\\', '/');
  if (n.empty() || n.front() == '/') return std::nullopt;
  if (n.find('\0') != std::string::npos) return std::nullopt;
  const bool folder = n.back() == '/';
  if (folder) n.pop_back();
  std::vector<std::string> comps;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = n.find('/', start);
    std::string_view c =
        std::string_view(n).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (c.empty() || c.find(':') != std::string_view::npos || dots_and_blanks(c)) return std::nullopt;
    comps.emplace_back(c);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (starts_with_app_db(comps.front()) && !(comps.size() == 1 && comps.front() == kDatabaseEntry && !folder))
    return std::nullopt;
  return comps;
}

std::optional<fs::path> safe_entry_target(const fs::path& data_dir, std::string_view name) {
  auto comps = safe_entry_components(name);
  if (!comps) return std::nullopt;
  return join(data_dir, *comps);
}

Result<void> replace_live_database(database::DbMutex& db, const fs::path& db_path, const fs::path& extracted,
                                   const fs::path& backup) {
  auto guard = db.lock();
  if (!guard) {
    std::error_code ec;
    fs::remove(extracted, ec);
    return std::unexpected(guard.error());
  }
  return swap_in(**guard, db_path, extracted, backup);
}

void purge_stale_webdav_passwords(database::DbMutex& db, const fs::path& db_path) {
  auto guard = db.lock();
  if (!guard) {
    log::warn(kLogTarget, "清理失效密码：{}", guard.error().text());
    return;
  }
  // Without this computer's key nothing can be told apart; nothing is removed.
  auto key = crypto::derive_machine_key();
  if (!key) {
    log::warn(kLogTarget, "清理失效密码：无法取得本机密钥 {}", key.error().text());
    return;
  }
  auto conn = database::open_second_connection(db_path);
  if (!conn) {
    log::warn(kLogTarget, "清理失效密码：打开 DB 失败 {}", conn.error().text());
    return;
  }
  auto rows = password_rows(*conn);
  if (!rows) {
    log::warn(kLogTarget, "清理失效密码：查询失败 {}", rows.error().text());
    return;
  }
  std::size_t removed = 0;
  for (const auto& [k, v] : *rows) {
    if (crypto::open_envelope(*key, v)) continue;
    auto deleted = lorewell::db(conn->execute("DELETE FROM app_config WHERE key = ?1", k));
    if (deleted) {
      ++removed;
    } else {
      log::warn(kLogTarget, "清理失效密码：删除 {} 失败 {}", k, deleted.error().text());
    }
  }
  if (removed > 0) log::info(kLogTarget, "同步后已清理 {} 个失效的 WebDAV 密码条目（换设备导致）", removed);
}

Result<ImportOutcome> import_snapshot(AppState& state, const fs::path& archive, bool overwrite,
                                      const ImportLimits& limits, const HistoryRow& run, std::string_view app_version,
                                      const RunWatch& watch) {
  const fs::path& data_dir = state.data_dir;
  auto checked = check_archive(archive, limits);
  if (!checked) return std::unexpected(checked.error());
  LW_TRY_VOID(check_free_space(data_dir, checked->total_bytes));
  auto staging = Staging::create(data_dir);
  if (!staging) return std::unexpected(staging.error());
  LW_TRY_VOID(extract_all(archive, *checked, *staging, watch));
  LW_TRY_VOID(check_settings(staging->files() / kSettingsFile));
  std::error_code ec;
  const bool has_database = fs::exists(staging->database(), ec);
  if (has_database) {
    LW_TRY_VOID(prepare_database(state, *staging, checked->manifest.stats));
    // The long flush comes before the commit, not between its moves and its swap.
    sync_file_system(data_dir);
  }

  // From the safety copy to the swap no change reaches the library: each one is either in the
  // copy or refused.
  std::unique_lock writes(state.library_writes);
  reached("writes-held");
  auto copy = write_safety_copy(state, run.direction, run.started_at, app_version, watch.stop);
  if (!copy) return std::unexpected(copy.error());
  reached("safety-copy");
  // A replace that does not happen leaves no copy: the library it holds is still the live one.
  struct DropCopy {
    fs::path path;
    ~DropCopy() {
      std::error_code ec;
      if (path.empty()) return;
      fs::remove(path, ec);
      fs::remove(path.parent_path(), ec);  // only when empty
    }
  } drop_copy{*copy};

  const SyncScope& scope = checked->manifest.scope;
  const fs::path staging_rel = staging->dir().filename();
  Planner planner{data_dir, staging_rel / "new", staging_rel / "old", overwrite};
  std::set<std::string> replaced;
  if (overwrite) {
    for (auto [flag, name] : {std::pair{scope.images, kAssetsFolder}, std::pair{scope.pdfs, kPdfsFolder},
                              std::pair{scope.sources, kSourcesFolder}}) {
      if (!flag) continue;
      planner.replace_folder(name, fs::exists(fs::symlink_status(staging->files() / name, ec)));
      replaced.insert(std::string(name));
    }
  }
  LW_TRY_VOID(planner.place_rest(staging->files(), replaced));

  CommitPlan plan{run.direction.empty() ? "import" : run.direction,
                  run.id,
                  run.started_at,
                  sync_stats_json(checked->manifest.stats),
                  std::move(planner.steps),
                  has_database};
  if (has_database) {
    struct stat st {};
    if (::stat(staging->database().c_str(), &st) != 0) return std::unexpected(AppError::io(last_os_error()));
    plan.database_inode = static_cast<std::uint64_t>(st.st_ino);
  }
  // From the first move to the swap the connection is held, its log already folded into the file:
  // no command reads the old notes beside the new files, and the swap follows the moves at once.
  std::optional<DbGuard> live;
  if (has_database) {
    auto guard = state.db.lock();
    if (!guard) return std::unexpected(guard.error());
    LW_TRY_VOID(checkpoint(**guard));
    live.emplace(std::move(*guard));
  }
  // The last moment a stop is heeded: from the journal on, the commit goes through.
  LW_TRY_VOID(watch.check());
  LW_TRY_VOID(write_journal(staging->dir(), plan));
  reached("journal");
  auto undo = [&](AppError e) -> Result<ImportOutcome> {
    if (!undo_steps(data_dir, plan.steps)) {
      staging->keep();
      drop_copy.path.clear();
      log::error(kLogTarget, "导入失败且未能完全恢复，原文件保留在 {}", staging->old().string());
      return std::unexpected(
          AppError::custom(fmt::format("{}；恢复未完成，原文件保留在 {}", e.text(), staging->old().string())));
    }
    return std::unexpected(std::move(e));
  };
  for (const CommitStep& step : plan.steps) {
    if (auto r = run_step(data_dir, step); !r) return undo(r.error());
    reached("step");
  }
  if (has_database) {
    auto swapped = swap_in(**live, app_db_path(data_dir), staging->database(), staging->database_backup());
    live.reset();
    if (!swapped) return undo(swapped.error());
  }
  // From here on the import is done, whatever happens to the staging folder.
  drop_copy.path.clear();
  writes.unlock();
  plan.committed = true;
  if (auto r = write_journal(staging->dir(), plan); !r) log::warn(kLogTarget, "导入日志更新失败: {}", r.error().text());
  reached("committed");
  purge_stale_webdav_passwords(state.db, app_db_path(data_dir));
  ImportOutcome outcome{checked->manifest, has_database, planner.settings_replaced};
  if (has_database && !run.direction.empty()) {
    // The row of the start went with the old file: the run is recorded in the new one while the
    // journal is still there, so that a kill from here on leaves the row to start-up.
    (void)database::insert_finished_sync_history(state.db, run.direction, run.started_at, true, std::nullopt,
                                                 plan.stats_json);
    outcome.history_recorded = true;
  }
  return outcome;
}

namespace {

// What the reader makes of a central record's attributes (a Unix mode, or the MS-DOS folder bit)
// is a regular file.
bool regular_file(const CentralRecord& rec) {
  const unsigned system = rec.made_by >> 8;
  if (system == 3) {
    const std::uint32_t type = (rec.external_attributes >> 16) & S_IFMT;
    return type == 0 || type == S_IFREG;
  }
  return system != 0 || !(rec.external_attributes & 0x10);
}

// The manifest's text read from its own entry, which the central directory locates, so that the
// entries before it (the whole library) are not read. None when that does not lead to a readable
// manifest: the walk through the archive then gives its answer, errors included.
// The current entry's data, at most `limit` bytes.
Result<std::string> entry_text(ZipReader& reader, std::uint64_t limit) {
  std::string text;
  auto read = reader.read_data(
      [&](const char* d, std::size_t n) -> Result<void> {
        text.append(d, n);
        return {};
      },
      limit);
  if (!read) return std::unexpected(read.error());
  return text;
}

std::optional<std::string> manifest_by_directory(const fs::path& archive, std::uint64_t limit) {
  auto central = scan_central_directory(archive);
  if (!central) return std::nullopt;
  // The reader takes the entries in the order of their local headers.
  const CentralRecord* found = nullptr;
  for (const CentralRecord& rec : *central)
    if (rec.name == kManifestEntry && (!found || rec.local_offset < found->local_offset)) found = &rec;
  if (!found || (found->flags & 1) || !regular_file(*found)) return std::nullopt;
  auto reader = ZipReader::open_at(archive, found->local_offset);
  if (!reader) return std::nullopt;
  ZipEntry e;
  auto more = reader->next(e);
  if (!more || !*more || e.name != kManifestEntry || e.type != ZipEntry::Type::File || e.encrypted) return std::nullopt;
  auto text = entry_text(*reader, limit);
  if (!text || text->size() != found->uncompressed_size) return std::nullopt;
  return std::move(*text);
}

Result<SyncManifest> manifest_from_text(const std::string& text) {
  if (auto bad = unicode::utf8_error(text))
    return std::unexpected(AppError::io(fmt::format("stream did not contain valid UTF-8: {}", *bad)));
  return deserialize_sync_manifest(text);
}

// `where` names the archive's place in the messages ("云端 " or nothing).
Result<SyncManifest> manifest_of(const fs::path& archive, std::string_view where, std::string_view missing) {
  const std::uint64_t limit = ImportLimits{}.max_manifest_bytes;
  if (auto text = manifest_by_directory(archive, limit)) return manifest_from_text(*text);
  auto reader = ZipReader::open(archive);
  if (!reader)
    return std::unexpected(AppError::custom(fmt::format("解析{}ZIP 失败: {}", where, reader.error().detail())));
  for (;;) {
    ZipEntry e;
    auto more = reader->next(e);
    if (!more)
      return std::unexpected(AppError::custom(fmt::format("解析{}ZIP 失败: {}", where, more.error().detail())));
    if (!*more) break;
    if (e.name != kManifestEntry || e.type != ZipEntry::Type::File || e.encrypted) continue;
    auto text = entry_text(*reader, limit);
    if (!text) return std::unexpected(text.error());
    return manifest_from_text(*text);
  }
  return std::unexpected(AppError::custom(std::string(missing)));
}

}  // namespace

Result<SyncManifest> read_remote_manifest(const fs::path& archive) {
  return manifest_of(archive, "云端 ", "云端 ZIP 缺少 manifest.json");
}

Result<SyncManifest> read_manifest(const fs::path& archive) {
  return manifest_of(archive, " ", "ZIP 缺少 manifest.json，不是合法的同步包");
}

}  // namespace lorewell::services::sync
