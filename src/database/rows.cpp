/*
 * Converts SQLite rows into the program's values, nests flat folder rows into a tree, and turns
 * free text into a full-text query or a normalised title. The record readers pass the row and a
 * field table to read_record, which takes columns by position, so a statement must select them in
 * the table's order; the hand-written readers fix their positions here. A column that cannot be
 * read comes back as the error of the result. The tree builder groups row indexes by parent first
 * and then recurses over those groups.
 */
#include "database/rows.hpp"

#include <algorithm>
#include <unordered_map>

#include "util/unicode.hpp"

namespace lorewell::database {

sqlite::Result<Note> read_note_row(const sqlite::Row& row) { return read_record<Note>(row, fields::kNote); }

sqlite::Result<TrashedNote> read_trashed_note_row(const sqlite::Row& row) {
  return read_record<TrashedNote>(row, fields::kTrashedNote);
}

sqlite::Result<Tag> read_tag_row(const sqlite::Row& row) { return read_record<Tag>(row, fields::kTag); }

sqlite::Result<FolderRow> read_folder_row(const sqlite::Row& row) {
  return read_record<FolderRow>(row, fields::kFolderRow);
}

sqlite::Result<SearchResult> read_search_hit_row(const sqlite::Row& row) {
  return read_record<SearchResult>(row, fields::kSearchResult);
}

sqlite::Result<SearchLikeRow> read_search_like_row(const sqlite::Row& row) {
  return read_record<SearchLikeRow>(row, fields::kSearchLikeRow);
}

sqlite::Result<NoteLink> read_backlink_row(const sqlite::Row& row) {
  return read_record<NoteLink>(row, fields::kNoteLink);
}

sqlite::Result<GraphNode> read_graph_node_row(const sqlite::Row& row) {
  return read_record<GraphNode>(row, fields::kGraphNode);
}

sqlite::Result<GraphEdge> read_link_edge_row(const sqlite::Row& row) {
  return read_record<GraphEdge>(row, fields::kGraphEdge);
}

sqlite::Result<DailyWritingStat> read_writing_stat_row(const sqlite::Row& row) {
  return read_record<DailyWritingStat>(row, fields::kDailyWritingStat);
}

sqlite::Result<AppConfig> read_config_pair_row(const sqlite::Row& row) {
  return read_record<AppConfig>(row, fields::kAppConfig);
}

sqlite::Result<NoteTemplate> read_note_template_row(const sqlite::Row& row) {
  return read_record<NoteTemplate>(row, fields::kNoteTemplate);
}

sqlite::Result<Task> read_task_row(const sqlite::Row& row) { return read_record<Task>(row, fields::kTask); }

sqlite::Result<TaskLink> read_task_link_row(const sqlite::Row& row) {
  return read_record<TaskLink>(row, fields::kTaskLink);
}

sqlite::Result<AiModel> read_ai_model_row(const sqlite::Row& row) {
  return read_record<AiModel>(row, fields::kAiModel);
}

sqlite::Result<AiConversation> read_ai_conversation_row(const sqlite::Row& row) {
  return read_record<AiConversation>(row, fields::kAiConversation);
}

sqlite::Result<AiMessage> read_ai_message_row(const sqlite::Row& row) {
  return read_record<AiMessage>(row, fields::kAiMessage);
}

sqlite::Result<SyncHistoryItem> read_sync_history_row(const sqlite::Row& row) {
  return read_record<SyncHistoryItem>(row, fields::kSyncHistoryItem);
}

sqlite::Result<ExportNoteRow> read_export_note_row(const sqlite::Row& row) {
  return read_record<ExportNoteRow>(row, fields::kExportNoteRow);
}

sqlite::Result<RetrievalRow> read_retrieval_row(const sqlite::Row& row) {
  return read_record<RetrievalRow>(row, fields::kRetrievalRow);
}

sqlite::Result<std::pair<std::int64_t, std::string>> read_title_row(const sqlite::Row& row) {
  auto id = row.get<std::int64_t>(0);
  if (!id) return std::unexpected(id.error());
  auto title = row.get<std::string>(1);
  if (!title) return std::unexpected(title.error());
  return std::pair{*id, std::move(*title)};
}

sqlite::Result<std::string> read_text_row(const sqlite::Row& row) { return row.get<std::string>(0); }

sqlite::Result<std::pair<std::int64_t, std::optional<std::string>>> read_trash_file_row(const sqlite::Row& row) {
  auto id = row.get<std::int64_t>(0);
  if (!id) return std::unexpected(id.error());
  // The result and the optional inside it are separate: a NULL path is a successful read with no
  // value, and the test below catches only a failed read.
  auto path = row.get<std::optional<std::string>>(1);
  if (!path) return std::unexpected(path.error());
  return std::pair{*id, std::move(*path)};
}

sqlite::Result<std::pair<std::int64_t, std::string>> read_content_row(const sqlite::Row& row) {
  auto id = row.get<std::int64_t>(0);
  if (!id) return std::unexpected(id.error());
  auto bytes = row.get<std::vector<unsigned char>>(1);
  if (!bytes) return std::unexpected(bytes.error());
  // The view borrows the buffer held by bytes, so decoding has to finish before bytes goes out of
  // scope.
  std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return std::pair{*id, unicode::lossy(raw)};
}

sqlite::Result<std::string> read_column_name_row(const sqlite::Row& row) { return row.get<std::string>(1); }

namespace {
// Row indexes by parent, each list in row order.
using Children = std::unordered_map<std::optional<std::int64_t>, std::vector<std::size_t>>;

// The path holds the ids from the start of the walk down to the current parent. It is shared by
// the whole recursion, so each call must leave it as it found it.
std::vector<Folder> build_subtree(const std::vector<FolderRow>& rows, const Children& children,
                                  std::optional<std::int64_t> parent, std::vector<std::int64_t>& path) {
  std::vector<Folder> out;
  auto found = children.find(parent);
  // No entry for this parent means a folder without children, which ends the recursion.
  if (found == children.end()) return out;
  for (std::size_t i : found->second) {
    const FolderRow& r = rows[i];
    // A folder already on the path is its own ancestor: the walk stops there.
    if (std::find(path.begin(), path.end(), r.id) != path.end()) continue;
    // The count is taken from the row as it is; counts of sub-folders are not added.
    Folder f{r.id, r.name, r.parent_id, r.sort_order, {}, r.note_count};
    path.push_back(r.id);
    f.children = build_subtree(rows, children, r.id, path);
    path.pop_back();
    out.push_back(std::move(f));
  }
  return out;
}
}  // namespace

std::vector<Folder> build_folder_tree(const std::vector<FolderRow>& rows, std::optional<std::int64_t> parent) {
  Children children;
  // Rows without a parent gather under the empty optional, so a call with no parent returns the
  // top-level folders.
  for (std::size_t i = 0; i < rows.size(); ++i) children[rows[i].parent_id].push_back(i);
  std::vector<std::int64_t> path;
  // The starting folder is not part of the output but must be on the path. With 1 under 2 and 2
  // under 1, a start at 1 gives folder 2 with no children, because 1 is already on the path.
  if (parent) path.push_back(*parent);
  return build_subtree(rows, children, parent, path);
}

// Characters are removed inside a word without splitting it: foo:bar (baz) gives "foobar" and
// "baz". The quotes make FTS5 read a word such as AND as text, not as an operator.
std::vector<std::string> fts_query_terms(std::string_view text) {
  std::vector<std::string> terms;
  for (std::string_view word : unicode::split_whitespace(text)) {
    std::string cleaned;
    // Going byte by byte cannot damage UTF-8, as the removed characters are ASCII and those bytes
    // do not occur inside longer sequences.
    for (char c : word) {
      switch (c) {
        case '"':
        case '(':
        case ')':
        case '*':
        case ':':
        case '^':
        case '{':
        case '}':
          break;
        default:
          cleaned.push_back(c);
      }
    }
    if (!cleaned.empty()) terms.push_back("\"" + cleaned + "\"");
  }
  return terms;
}

std::string fts_match_text(std::string_view text) {
  std::string out;
  // FTS5 reads terms separated by a blank as a conjunction, so a match must contain them all.
  for (const auto& term : fts_query_terms(text)) {
    if (!out.empty()) out.push_back(' ');
    out += term;
  }
  return out;
}

std::string normalize_title(std::string_view text) {
  std::string joined;
  for (std::string_view piece : unicode::split_whitespace(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(piece);
  }
  return unicode::to_lower(joined);
}

}  // namespace lorewell::database
