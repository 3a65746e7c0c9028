// Row readers: one per row shape that a query returns. A record is read by its field table
// (models/fields.hpp), whose select list the statements use; the few pairs and single values by
// hand. Columns follow the strict rules (flags are 32-bit integers, counts unsigned, NULL only for
// optional fields) and a column that breaks them fails the row with the interface's conversion
// error. They run under the caller's lock. Also the folder-tree builder, the full-text query
// terms and the title normaliser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "models/library.hpp"
#include "models/sync.hpp"
#include "util/sqlite.hpp"

namespace lorewell::database {

struct ExportNoteRow {
  std::int64_t id = 0;
  std::string title;
  std::string content;
  std::optional<std::int64_t> folder_id;
  bool is_daily = false;
  std::optional<std::string> daily_date;
};

struct RetrievalRow {
  std::int64_t id = 0;
  std::string title;
  std::string content;
};

// A fallback search hit before its snippet is cut from the content.
struct SearchLikeRow {
  std::int64_t id = 0;
  std::string title;
  std::string content;
  std::string updated_at;
  std::optional<std::int64_t> folder_id;
};

}  // namespace lorewell::database

// The tables of the rows that only statements read.
namespace lorewell::fields {
// is_daily of any width here.
inline constexpr auto kExportNoteRow = table<database::ExportNoteRow>(
    field("id", &database::ExportNoteRow::id), field("title", &database::ExportNoteRow::title),
    field("content", &database::ExportNoteRow::content), field("folder_id", &database::ExportNoteRow::folder_id),
    any_width_flag(field("is_daily", &database::ExportNoteRow::is_daily)),
    field("daily_date", &database::ExportNoteRow::daily_date));
inline constexpr auto kRetrievalRow = table<database::RetrievalRow>(field("id", &database::RetrievalRow::id),
                                                                    field("title", &database::RetrievalRow::title),
                                                                    field("content", &database::RetrievalRow::content));
inline constexpr auto kSearchLikeRow = table<database::SearchLikeRow>(
    field("id", &database::SearchLikeRow::id), field("title", &database::SearchLikeRow::title),
    field("content", &database::SearchLikeRow::content), field("updated_at", &database::SearchLikeRow::updated_at),
    field("folder_id", &database::SearchLikeRow::folder_id));
}  // namespace lorewell::fields

namespace lorewell::database {

namespace detail {
template <class M>
sqlite::Result<void> read_column(const sqlite::Row& row, int at, M& member, fields::Read read) {
  sqlite::Result<M> v;
  if constexpr (std::is_same_v<M, std::uint64_t>) {
    v = sqlite::row_get_count(row, at);
  } else if constexpr (std::is_same_v<M, bool>) {
    if (read == fields::Read::AnyWidthFlag) {
      auto wide = row.get<std::int64_t>(at);
      if (!wide) return std::unexpected(wide.error());
      v = *wide != 0;
    } else {
      v = row.get<bool>(at);
    }
  } else {
    v = row.get<M>(at);
  }
  if (!v) return std::unexpected(std::move(v.error()));
  member = std::move(*v);
  return {};
}

template <class T, class M>
sqlite::Result<void> read_field(const sqlite::Row& row, int& index, T& out, const fields::Field<T, M>& f) {
  if constexpr (!fields::kColumnType<M>) {
    return {};
  } else {
    if (f.column.empty()) return {};
    return read_column(row, index++, out.*f.member, f.read);
  }
}

template <class T, class Table>
sqlite::Result<void> read_fields(const sqlite::Row& row, int& index, T& out, const Table& table);

template <class T, class M, class Table>
sqlite::Result<void> read_field(const sqlite::Row& row, int& index, T& out, const fields::Nested<T, M, Table>& n) {
  return read_fields(row, index, out.*n.member, n.table);
}

template <class T, class Table>
sqlite::Result<void> read_fields(const sqlite::Row& row, int& index, T& out, const Table& table) {
  sqlite::Result<void> status;
  std::apply([&](const auto&... f) { (void)((status = read_field(row, index, out, f)) && ...); }, table);
  return status;
}
}  // namespace detail

// The record from columns 0.. of the row, in its table's order (fields::columns); the first column
// that fails fails the row. Members without a column keep their defaults.
template <class T, class Table>
sqlite::Result<T> read_record(const sqlite::Row& row, const Table& table) {
  T out{};
  int index = 0;
  if (auto status = detail::read_fields(row, index, out, table); !status) return std::unexpected(status.error());
  return out;
}

sqlite::Result<Note> read_note_row(const sqlite::Row& row);
sqlite::Result<TrashedNote> read_trashed_note_row(const sqlite::Row& row);
sqlite::Result<Tag> read_tag_row(const sqlite::Row& row);
sqlite::Result<FolderRow> read_folder_row(const sqlite::Row& row);
sqlite::Result<SearchResult> read_search_hit_row(const sqlite::Row& row);
sqlite::Result<SearchLikeRow> read_search_like_row(const sqlite::Row& row);
sqlite::Result<NoteLink> read_backlink_row(const sqlite::Row& row);
sqlite::Result<std::pair<std::int64_t, std::string>> read_title_row(const sqlite::Row& row);
sqlite::Result<GraphNode> read_graph_node_row(const sqlite::Row& row);
sqlite::Result<GraphEdge> read_link_edge_row(const sqlite::Row& row);
sqlite::Result<std::string> read_text_row(const sqlite::Row& row);
sqlite::Result<DailyWritingStat> read_writing_stat_row(const sqlite::Row& row);
sqlite::Result<std::pair<std::int64_t, std::optional<std::string>>> read_trash_file_row(const sqlite::Row& row);
sqlite::Result<AppConfig> read_config_pair_row(const sqlite::Row& row);
sqlite::Result<NoteTemplate> read_note_template_row(const sqlite::Row& row);
sqlite::Result<Task> read_task_row(const sqlite::Row& row);
sqlite::Result<TaskLink> read_task_link_row(const sqlite::Row& row);
sqlite::Result<AiModel> read_ai_model_row(const sqlite::Row& row);
sqlite::Result<AiConversation> read_ai_conversation_row(const sqlite::Row& row);
sqlite::Result<AiMessage> read_ai_message_row(const sqlite::Row& row);
sqlite::Result<SyncHistoryItem> read_sync_history_row(const sqlite::Row& row);
sqlite::Result<ExportNoteRow> read_export_note_row(const sqlite::Row& row);
sqlite::Result<RetrievalRow> read_retrieval_row(const sqlite::Row& row);
// Content is read as bytes and decoded lossily, so that no note is left out of a conversion.
sqlite::Result<std::pair<std::int64_t, std::string>> read_content_row(const sqlite::Row& row);
sqlite::Result<std::string> read_column_name_row(const sqlite::Row& row);

// Collects the rows that read; a failing row is skipped and a failing step ends the list.
template <class F>
auto collect_skipping(sqlite::Statement& stmt, F&& read) {
  using T = typename std::invoke_result_t<F, const sqlite::Row&>::value_type;
  std::vector<T> out;
  for (;;) {
    auto more = stmt.step();
    if (!more || !*more) return out;
    if (auto item = read(stmt.row())) out.push_back(std::move(*item));
  }
}

// The folders whose parent is `parent`, each with its sub-tree, in row order. Rows whose parent is
// missing, and cycles, are never reached.
std::vector<Folder> build_folder_tree(const std::vector<FolderRow>& rows, std::optional<std::int64_t> parent);

// The MATCH text of a search: each word stripped of " ( ) * : ^ { } and quoted, joined by blanks;
// empty when no word remains.
std::vector<std::string> fts_query_terms(std::string_view text);
std::string fts_match_text(std::string_view text);

// White-space runs become one blank, ends trimmed, then full lowercase.
std::string normalize_title(std::string_view text);

}  // namespace lorewell::database
