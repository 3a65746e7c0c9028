#include "services/export.hpp"

#include <atomic>
#include <cctype>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "database/rows.hpp"
#include "services/image.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/percent_encoding.hpp"
#include "util/thread_pool.hpp"
#include "util/unicode.hpp"

namespace lorewell::services::export_md {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDailyDir = "每日笔记";
constexpr std::string_view kUnfiledDir = "未分类";
// NAME_MAX is 255 bytes; the rest leaves room for ".md", a " (n)" numbering and the temporary
// name of the atomic write.
constexpr std::size_t kMaxStemBytes = 200;
constexpr unsigned kWriterThreads = 4;
constexpr std::string_view kSuffix = ".md";

struct FolderInfo {
  std::string name;
  std::optional<std::int64_t> parent_id;
};

using FolderMap = std::unordered_map<std::int64_t, FolderInfo>;

Result<FolderMap> read_folders(sqlite::Connection& conn) {
  auto rows = db(conn.query_list("SELECT id, name, parent_id FROM folders",
                                 [](const sqlite::Row& r) -> sqlite::Result<std::pair<std::int64_t, FolderInfo>> {
                                   auto id = r.get<std::int64_t>(0);
                                   if (!id) return std::unexpected(id.error());
                                   auto name = r.get<std::string>(1);
                                   if (!name) return std::unexpected(name.error());
                                   auto parent = r.get<std::optional<std::int64_t>>(2);
                                   if (!parent) return std::unexpected(parent.error());
                                   return std::pair{*id, FolderInfo{std::move(*name), *parent}};
                                 }));
  if (!rows) return std::unexpected(rows.error());
  FolderMap map;
  for (auto& [id, info] : *rows) map.emplace(id, std::move(info));
  return map;
}

Result<std::vector<database::ExportNoteRow>> read_export_list(sqlite::Connection& conn,
                                                              std::optional<std::int64_t> folder_id) {
  if (folder_id)
    return db(conn.query_list(
        "SELECT id, title, content, folder_id, is_daily, daily_date FROM notes WHERE is_deleted = 0 AND folder_id = ?1 "
        "ORDER BY updated_at DESC",
        database::read_export_note_row, *folder_id));
  return db(conn.query_list(
      "SELECT id, title, content, folder_id, is_daily, daily_date FROM notes WHERE is_deleted = 0 ORDER BY updated_at "
      "DESC",
      database::read_export_note_row));
}

// The note's folders from the top down, one safe component each; a damaged parent chain that
// loops ends where it repeats.
std::vector<std::string> relative_dir(const database::ExportNoteRow& note, const FolderMap& folders) {
  if (note.is_daily) return {std::string(kDailyDir)};
  std::vector<std::string> names;
  std::unordered_set<std::int64_t> seen;
  std::optional<std::int64_t> current = note.folder_id;
  while (current && seen.insert(*current).second) {
    auto it = folders.find(*current);
    if (it == folders.end()) break;
    names.push_back(safe_component(sanitize_file_name(it->second.name)));
    current = it->second.parent_id;
  }
  if (names.empty()) return {std::string(kUnfiledDir)};
  return {names.rbegin(), names.rend()};
}

// The folders of this export, each checked once, with the error of those that cannot be
// used. Every component is looked at before anything below it is made: a link may lead to
// another folder of the export, never out of it. Stale temporary files that an interrupted
// export left in a folder are removed when the folder is first entered.
class DirCache {
 public:
  explicit DirCache(fs::path root) : root_(std::move(root)) {}

  Result<fs::path> ensure(const std::vector<std::string>& components) {
    fs::path dir = root_;
    for (const auto& c : components) {
      dir /= c;
      auto [it, fresh] = entered_.try_emplace(dir.native());
      if (fresh) it->second = enter(dir);
      if (it->second) return std::unexpected(*it->second);
    }
    return dir;
  }

 private:
  // None when `dir` is a usable folder inside the root (made when missing), else the reason.
  std::optional<AppError> enter(const fs::path& dir) const {
    std::error_code ec;
    auto st = fs::symlink_status(dir, ec);
    if (st.type() == fs::file_type::not_found) {
      fs::create_directory(dir, ec);
      if (ec) return AppError::io(ec);
      st = fs::symlink_status(dir, ec);
    }
    if (ec) return AppError::io(ec);
    if (fs::is_symlink(st)) {
      if (!paths::is_within(root_, dir)) return AppError::io(fmt::format("目录不在导出文件夹内: {}", dir.string()));
      st = fs::status(dir, ec);
      if (ec) return AppError::io(ec);
    }
    if (!fs::is_directory(st)) return AppError::io(std::make_error_code(std::errc::not_a_directory));
    remove_stale_temporaries(dir);
    return std::nullopt;
  }

  static void remove_stale_temporaries(const fs::path& dir) {
    auto markdown = [](std::string_view target) { return target.ends_with(kSuffix); };
    for (const auto& path : files::remove_atomic_leftovers(dir, markdown))
      log::info(kLogTarget, "已清理上次导出遗留的临时文件: {}", path.string());
  }

  fs::path root_;
  std::unordered_map<std::string, std::optional<AppError>> entered_;
};

// Gives each note its own file: a name already taken in this export (letter case aside, for
// file systems that ignore it) gets " (2)", " (3)", ... before its extension. The next number
// to try is kept per name, so many notes of one title cost no more than as many distinct ones.
class NameBook {
 public:
  std::string claim(const fs::path& dir, const std::string& stem, std::string_view suffix) {
    std::string name = stem + std::string(suffix);
    std::string base = key(dir, name);
    if (used_.insert(base).second) return name;
    int& next = next_number_.try_emplace(base, 2).first->second;
    for (;;) {
      name = fmt::format("{} ({}){}", stem, next++, suffix);
      if (used_.insert(key(dir, name)).second) return name;
    }
  }

 private:
  static std::string key(const fs::path& dir, const std::string& name) {
    return unicode::to_lower(unicode::lossy((dir / name).native()));
  }
  std::unordered_set<std::string> used_;
  std::unordered_map<std::string, int> next_number_;
};

std::string cut_to(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  // Back up to the start of a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// Where an asset address that starts at `start` ends: the characters the page's encoding of a path
// leaves (encodeURIComponent's, and "/" of encodeURI's lighter form), a ")" only where it closes a
// "(" of the address, so that a Markdown link's own parenthesis ends it.
std::size_t address_end(std::string_view text, std::size_t start) {
  constexpr std::string_view kKept = "-_.!~*'%/";
  int open = 0;
  std::size_t i = start;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(') {
      ++open;
    } else if (c == ')') {
      if (open == 0) break;
      --open;
    } else if (!std::isalnum(static_cast<unsigned char>(c)) && kKept.find(c) == std::string_view::npos) {
      break;
    }
  }
  return i;
}

// The encoded path of an asset address, made to name this data folder's picture when it names a
// picture under another data folder's images folder; none when it stays as it is.
std::optional<std::string> local_picture(std::string_view encoded, const fs::path& data_dir) {
  auto decoded = percent::decode(encoded);
  if (!decoded || !decoded->starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& part : fs::path(*decoded).relative_path()) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.push_back(part.string());
  }
  auto rest = image::images_relative_components(parts);
  if (!rest) return std::nullopt;
  fs::path local = data_dir;
  for (const auto& part : *rest) local /= part;
  if (local.native() == *decoded) return std::nullopt;
  return percent::encode(local.native(), percent::kUriComponentKept);
}

// The note's text as it is exported: pictures named by another data folder's path (a library
// taken in from another computer) are named by this folder's path; the stored text is unchanged.
std::string with_local_pictures(std::string_view text, const fs::path& data_dir) {
  constexpr std::string_view kAsset = "/asset/";
  std::string out;
  std::size_t done = 0;
  for (std::size_t at = text.find(kAsset); at != std::string_view::npos; at = text.find(kAsset, done)) {
    const std::size_t start = at + kAsset.size();
    const std::size_t end = address_end(text, start);
    auto local = local_picture(text.substr(start, end - start), data_dir);
    out.append(text.substr(done, start - done));
    out.append(local ? std::string_view(*local) : text.substr(start, end - start));
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  std::string trimmed(unicode::trim(out));
  return trimmed.empty() ? std::string("未命名") : trimmed;
}

std::string safe_component(std::string_view name) {
  std::string out = unicode::lossy(name);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/') c = '_';
  }
  out = cut_to(out, kMaxStemBytes);
  if (out == "." || out == "..") out.assign(out.size(), '_');
  if (out.empty()) out = "未命名";
  return out;
}

Result<DbGuard> lock_db(AppState& state) { return state.db.lock(); }

Result<ExportResult> export_notes(const AppHandle& app, AppState& state, const std::string& output_dir,
                                  std::optional<std::int64_t> folder_id) {
  fs::path root(output_dir);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(AppError::io(ec));

  auto conn = lock_db(state);
  if (!conn) return std::unexpected(conn.error());
  auto folders = read_folders(**conn);
  if (!folders) return std::unexpected(folders.error());
  auto notes = read_export_list(**conn, folder_id);
  if (!notes) return std::unexpected(notes.error());

  const std::uint64_t total = notes->size();
  // Each file is made durable before it replaces the old one; writing several at once keeps
  // those waits from adding up. One outcome per note keeps the errors in list order. A progress
  // event reports a file once it is on disk, in list order.
  std::vector<std::optional<std::string>> failures(notes->size());
  std::atomic<std::uint64_t> exported{0};
  {
    struct Pending {
      std::size_t position;
      std::string file_name;
      std::future<bool> written;
    };
    std::deque<Pending> pending;
    auto report = [&](Pending& p) {
      if (p.written.get()) app.emit("export:progress", Json(ExportProgress{p.position, total, p.file_name}));
    };
    ThreadPool writers(kWriterThreads);
    DirCache dirs(root);
    NameBook names;
    for (std::size_t i = 0; i < notes->size(); ++i) {
      const auto& note = (*notes)[i];
      auto dir = dirs.ensure(relative_dir(note, *folders));
      if (!dir) {
        failures[i] = fmt::format("{}: 创建目录失败 - {}", note.title, dir.error().detail());
        continue;
      }
      std::string stem = note.is_daily ? note.daily_date.value_or("unknown") : sanitize_file_name(note.title);
      std::string file_name = names.claim(*dir, safe_component(stem), kSuffix);
      auto done = std::make_shared<std::promise<bool>>();
      pending.push_back({i + 1, file_name, done->get_future()});
      writers.spawn(
          [&note, &failure = failures[i], &exported, &data_dir = state.data_dir, file = *dir / file_name, done] {
            auto written = files::write_export_file(file, with_local_pictures(note.content, data_dir));
            if (!written) failure = fmt::format("{}: 写入失败 - {}", note.title, written.error().detail());
            else ++exported;
            log::debug(kLogTarget, "导出笔记 #{}: {} -> {}", note.id, note.title, file.string());
            done->set_value(written.has_value());
          });
      while (!pending.empty() &&
             pending.front().written.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        report(pending.front());
        pending.pop_front();
      }
    }
    for (auto& p : pending) report(p);
  }

  ExportResult result;
  result.output_dir = output_dir;
  result.exported = exported.load();
  for (auto& failure : failures)
    if (failure) result.errors.push_back(std::move(*failure));
  app.emit("export:done", Json(result));
  return result;
}

Result<void> export_single_note(AppState& state, std::int64_t id, const std::string& file_path) {
  auto conn = lock_db(state);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = db((*conn)->prepare("SELECT content FROM notes WHERE id = ?1 AND is_deleted = 0"));
  if (!stmt) return std::unexpected(stmt.error());
  auto not_found = [&] { return std::unexpected(AppError::not_found(fmt::format("笔记 {} 不存在", id))); };
  if (!stmt->bind(1, id)) return not_found();
  auto content = stmt->single(database::read_text_row);
  if (!content) return not_found();

  fs::path path(file_path);
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(AppError::io(ec));
  }
  return files::write_export_file(path, with_local_pictures(*content, state.data_dir));
}

}  // namespace lorewell::services::export_md
