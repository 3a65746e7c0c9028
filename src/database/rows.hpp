// Row readers: one per row shape that a query returns. Each reads its columns by position with the
// strict column rules (flags are 32-bit integers, counts unsigned, NULL only for optional fields)
// and fails the row with the interface's conversion error otherwise. They run under the caller's
// lock. Also the folder-tree builder, the full-text query terms and the title normaliser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/library.hpp"
#include "models/sync.hpp"
#include "util/sqlite.hpp"

namespace lorewell::database {

// The twelve note columns, in the order read_note_row takes them.
inline constexpr std::string_view kNoteColumns =
    "SELECT id, title, content, folder_id, is_daily, daily_date, is_pinned, word_count, created_at, updated_at, "
    "source_file_path, source_file_type";
// The same columns prefixed with "n." for joins.
inline constexpr std::string_view kNoteColumnsN =
    "SELECT n.id, n.title, n.content, n.folder_id, n.is_daily, n.daily_date, n.is_pinned, n.word_count, "
    "n.created_at, n.updated_at, n.source_file_path, n.source_file_type";
inline constexpr std::string_view kTaskColumns =
    "SELECT id, title, description, priority, important, status, due_date, completed_at, created_at, updated_at, "
    "remind_before_minutes, reminded_at";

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

sqlite::Result<Note> read_note_row(const sqlite::Row& row);
// The note columns followed by deleted_at.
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
