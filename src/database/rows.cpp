#include "database/rows.hpp"

#include <algorithm>
#include <unordered_map>

#include "util/unicode.hpp"

namespace lorewell::database {

namespace {

// Reads columns 0..N-1 into the listed members in order; the first failure fails the row.
template <class T>
struct RowFiller {
  const sqlite::Row& row;
  T& out;
  int index = 0;
  sqlite::Result<void> status{};

  template <class M>
  RowFiller& operator()(M T::*member) {
    if (!status) return *this;
    auto v = row.get<M>(index++);
    if (!v) status = std::unexpected(v.error());
    else out.*member = std::move(*v);
    return *this;
  }
  RowFiller& count(std::uint64_t T::*member) {
    if (!status) return *this;
    auto v = sqlite::row_get_count(row, index++);
    if (!v) status = std::unexpected(v.error());
    else out.*member = *v;
    return *this;
  }
  sqlite::Result<T> done() {
    if (!status) return std::unexpected(status.error());
    return std::move(out);
  }
};

template <class T>
RowFiller<T> fill(const sqlite::Row& row, T& out) {
  return RowFiller<T>{row, out};
}

}  // namespace

sqlite::Result<Note> read_note_row(const sqlite::Row& row) {
  Note n;
  return fill(row, n)(&Note::id)(&Note::title)(&Note::content)(&Note::folder_id)(&Note::is_daily)(&Note::daily_date)(
             &Note::is_pinned)(&Note::word_count)(&Note::created_at)(&Note::updated_at)(&Note::source_file_path)(
             &Note::source_file_type)
      .done();
}

sqlite::Result<TrashedNote> read_trashed_note_row(const sqlite::Row& row) {
  auto note = read_note_row(row);
  if (!note) return std::unexpected(note.error());
  auto deleted_at = row.get<std::optional<std::string>>(12);
  if (!deleted_at) return std::unexpected(deleted_at.error());
  return TrashedNote{std::move(*note), std::move(*deleted_at)};
}

sqlite::Result<Tag> read_tag_row(const sqlite::Row& row) {
  Tag t;
  return fill(row, t)(&Tag::id)(&Tag::name)(&Tag::color).count(&Tag::note_count).done();
}

sqlite::Result<FolderRow> read_folder_row(const sqlite::Row& row) {
  FolderRow f;
  return fill(row, f)(&FolderRow::id)(&FolderRow::name)(&FolderRow::parent_id)(&FolderRow::sort_order)
      .count(&FolderRow::note_count)
      .done();
}

sqlite::Result<SearchResult> read_search_hit_row(const sqlite::Row& row) {
  SearchResult s;
  return fill(row, s)(&SearchResult::id)(&SearchResult::title)(&SearchResult::snippet)(&SearchResult::updated_at)(
             &SearchResult::folder_id)
      .done();
}

sqlite::Result<SearchLikeRow> read_search_like_row(const sqlite::Row& row) {
  SearchLikeRow s;
  return fill(row, s)(&SearchLikeRow::id)(&SearchLikeRow::title)(&SearchLikeRow::content)(&SearchLikeRow::updated_at)(
             &SearchLikeRow::folder_id)
      .done();
}

sqlite::Result<NoteLink> read_backlink_row(const sqlite::Row& row) {
  NoteLink l;
  return fill(row, l)(&NoteLink::source_id)(&NoteLink::source_title)(&NoteLink::context)(&NoteLink::updated_at).done();
}

sqlite::Result<std::pair<std::int64_t, std::string>> read_title_row(const sqlite::Row& row) {
  auto id = row.get<std::int64_t>(0);
  if (!id) return std::unexpected(id.error());
  auto title = row.get<std::string>(1);
  if (!title) return std::unexpected(title.error());
  return std::pair{*id, std::move(*title)};
}

sqlite::Result<GraphNode> read_graph_node_row(const sqlite::Row& row) {
  GraphNode n;
  auto id = row.get<std::int64_t>(0);
  if (!id) return std::unexpected(id.error());
  auto title = row.get<std::string>(1);
  if (!title) return std::unexpected(title.error());
  // Flags of any width here; the counts are plain integers.
  auto daily = row.get<std::int64_t>(2);
  if (!daily) return std::unexpected(daily.error());
  auto pinned = row.get<std::int64_t>(3);
  if (!pinned) return std::unexpected(pinned.error());
  auto tags = sqlite::row_get_count(row, 4);
  if (!tags) return std::unexpected(tags.error());
  auto links = sqlite::row_get_count(row, 5);
  if (!links) return std::unexpected(links.error());
  return GraphNode{*id, std::move(*title), *daily != 0, *pinned != 0, *tags, *links};
}

sqlite::Result<GraphEdge> read_link_edge_row(const sqlite::Row& row) {
  GraphEdge e;
  return fill(row, e)(&GraphEdge::source)(&GraphEdge::target).done();
}

sqlite::Result<std::string> read_text_row(const sqlite::Row& row) { return row.get<std::string>(0); }

sqlite::Result<DailyWritingStat> read_writing_stat_row(const sqlite::Row& row) {
  DailyWritingStat s;
  return fill(row, s)(&DailyWritingStat::date)
      .count(&DailyWritingStat::note_count)
      .count(&DailyWritingStat::word_count)
      .done();
}

sqlite::Result<std::pair<std::int64_t, std::optional<std::string>>> read_trash_file_row(const sqlite::Row& row) {
  auto id = row.get<std::int64_t>(0);
  if (!id) return std::unexpected(id.error());
  auto path = row.get<std::optional<std::string>>(1);
  if (!path) return std::unexpected(path.error());
  return std::pair{*id, std::move(*path)};
}

sqlite::Result<AppConfig> read_config_pair_row(const sqlite::Row& row) {
  AppConfig c;
  return fill(row, c)(&AppConfig::key)(&AppConfig::value).done();
}

sqlite::Result<NoteTemplate> read_note_template_row(const sqlite::Row& row) {
  NoteTemplate t;
  return fill(row, t)(&NoteTemplate::id)(&NoteTemplate::name)(&NoteTemplate::description)(&NoteTemplate::content)(
             &NoteTemplate::created_at)
      .done();
}

sqlite::Result<Task> read_task_row(const sqlite::Row& row) {
  Task t;
  return fill(row, t)(&Task::id)(&Task::title)(&Task::description)(&Task::priority)(&Task::important)(&Task::status)(
             &Task::due_date)(&Task::completed_at)(&Task::created_at)(&Task::updated_at)(&Task::remind_before_minutes)(
             &Task::reminded_at)
      .done();
}

sqlite::Result<TaskLink> read_task_link_row(const sqlite::Row& row) {
  TaskLink l;
  return fill(row, l)(&TaskLink::id)(&TaskLink::task_id)(&TaskLink::kind)(&TaskLink::target)(&TaskLink::label).done();
}

sqlite::Result<AiModel> read_ai_model_row(const sqlite::Row& row) {
  AiModel m;
  return fill(row, m)(&AiModel::id)(&AiModel::name)(&AiModel::provider)(&AiModel::api_url)(&AiModel::api_key)(
             &AiModel::model_id)(&AiModel::is_default)(&AiModel::created_at)
      .done();
}

sqlite::Result<AiConversation> read_ai_conversation_row(const sqlite::Row& row) {
  AiConversation c;
  return fill(row, c)(&AiConversation::id)(&AiConversation::title)(&AiConversation::model_id)(
             &AiConversation::created_at)(&AiConversation::updated_at)
      .done();
}

sqlite::Result<AiMessage> read_ai_message_row(const sqlite::Row& row) {
  AiMessage m;
  return fill(row, m)(&AiMessage::id)(&AiMessage::conversation_id)(&AiMessage::role)(&AiMessage::content)(
             &AiMessage::references)(&AiMessage::created_at)
      .done();
}

sqlite::Result<SyncHistoryItem> read_sync_history_row(const sqlite::Row& row) {
  SyncHistoryItem h;
  return fill(row, h)(&SyncHistoryItem::id)(&SyncHistoryItem::direction)(&SyncHistoryItem::started_at)(
             &SyncHistoryItem::finished_at)(&SyncHistoryItem::success)(&SyncHistoryItem::error)(
             &SyncHistoryItem::stats_json)
      .done();
}

sqlite::Result<ExportNoteRow> read_export_note_row(const sqlite::Row& row) {
  ExportNoteRow e;
  auto r = fill(row, e)(&ExportNoteRow::id)(&ExportNoteRow::title)(&ExportNoteRow::content)(&ExportNoteRow::folder_id);
  if (!r.status) return std::unexpected(r.status.error());
  // is_daily of any width here.
  auto daily = row.get<std::int64_t>(4);
  if (!daily) return std::unexpected(daily.error());
  e.is_daily = *daily != 0;
  auto date = row.get<std::optional<std::string>>(5);
  if (!date) return std::unexpected(date.error());
  e.daily_date = std::move(*date);
  return e;
}

sqlite::Result<RetrievalRow> read_retrieval_row(const sqlite::Row& row) {
  RetrievalRow r;
  return fill(row, r)(&RetrievalRow::id)(&RetrievalRow::title)(&RetrievalRow::content).done();
}

sqlite::Result<std::pair<std::int64_t, std::string>> read_content_row(const sqlite::Row& row) {
  auto id = row.get<std::int64_t>(0);
  if (!id) return std::unexpected(id.error());
  auto bytes = row.get<std::vector<unsigned char>>(1);
  if (!bytes) return std::unexpected(bytes.error());
  std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return std::pair{*id, unicode::lossy(raw)};
}

sqlite::Result<std::string> read_column_name_row(const sqlite::Row& row) { return row.get<std::string>(1); }

namespace {
// Row indexes by parent, each list in row order.
using Children = std::unordered_map<std::optional<std::int64_t>, std::vector<std::size_t>>;

std::vector<Folder> build_subtree(const std::vector<FolderRow>& rows, const Children& children,
                                  std::optional<std::int64_t> parent, std::vector<std::int64_t>& path) {
  std::vector<Folder> out;
  auto found = children.find(parent);
  if (found == children.end()) return out;
  for (std::size_t i : found->second) {
    const FolderRow& r = rows[i];
    // A folder already on the path is its own ancestor: the walk stops there.
    if (std::find(path.begin(), path.end(), r.id) != path.end()) continue;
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
  for (std::size_t i = 0; i < rows.size(); ++i) children[rows[i].parent_id].push_back(i);
  std::vector<std::int64_t> path;
  if (parent) path.push_back(*parent);
  return build_subtree(rows, children, parent, path);
}

std::vector<std::string> fts_query_terms(std::string_view text) {
  std::vector<std::string> terms;
  for (std::string_view word : unicode::split_whitespace(text)) {
    std::string cleaned;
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
