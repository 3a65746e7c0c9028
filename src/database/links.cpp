#include "database/links.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "database/rows.hpp"
#include "database/statement_helpers.hpp"
#include "util/unicode.hpp"

namespace lorewell::database {

std::string graph_data_json(const GraphData& graph) {
  std::string out;
  std::size_t titles = 0;
  for (const auto& n : graph.nodes) titles += n.title.size();
  out.reserve(32 + graph.nodes.size() * 96 + titles + graph.edges.size() * 40);
  out += "{\"nodes\":[";
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    if (i) out.push_back(',');
    fields::append_json(out, graph.nodes[i], fields::kGraphNode);
  }
  out += "],\"edges\":[";
  for (std::size_t i = 0; i < graph.edges.size(); ++i) {
    if (i) out.push_back(',');
    fields::append_json(out, graph.edges[i], fields::kGraphEdge);
  }
  out += "]}";
  return out;
}

Result<void> sync_note_links(sqlite::Connection& conn, std::int64_t source_id, std::span<const std::int64_t> targets) {
  return in_transaction(conn, [&]() -> Result<void> {
    LW_TRY_VOID(db(conn.execute("DELETE FROM note_links WHERE source_id = ?1", source_id)));
    auto insert = db(conn.prepare("INSERT OR IGNORE INTO note_links (source_id, target_id) VALUES (?1, ?2)"));
    if (!insert) return std::unexpected(insert.error());
    for (std::int64_t target : targets) {
      if (target == source_id) continue;
      insert->reset();
      LW_TRY_VOID(db(insert->bind_all(source_id, target)));
      LW_TRY_VOID(db(insert->execute()));
    }
    return {};
  });
}

Result<std::vector<NoteLink>> backlinks(sqlite::Connection& conn, std::int64_t note_id) {
  return db(conn.query_list(
      "SELECT " +
          fields::select_list(fields::kNoteLink, "nl.", {{"source_title", "n.title"}, {"updated_at", "n.updated_at"}}) +
          " FROM note_links nl "
          "JOIN notes n ON n.id = nl.source_id WHERE nl.target_id = ?1 AND n.is_deleted = 0 "
          "ORDER BY n.updated_at DESC",
      read_backlink_row, note_id));
}

namespace {

// Prepares the statement with its INDEXED BY clause, or without it when the index is missing (a
// database that lost it); the answer is the same, only slower.
sqlite::Result<sqlite::Statement> prepare_indexed(sqlite::Connection& conn, std::string_view with_index,
                                                  std::string_view without) {
  auto stmt = conn.prepare(with_index);
  if (stmt || stmt.error().message.find("no such index") == std::string::npos) return stmt;
  return conn.prepare(without);
}

template <class... P>
Result<std::vector<std::pair<std::int64_t, std::string>>> title_rows(sqlite::Connection& conn,
                                                                     std::string_view with_index,
                                                                     std::string_view without, const P&... params) {
  auto stmt = db(prepare_indexed(conn, with_index, without));
  if (!stmt) return std::unexpected(stmt.error());
  LW_TRY_VOID(db(stmt->bind_all(params...)));
  return db(stmt->collect(read_title_row));
}

// Live notes and those whose title is LIKE the pattern, counted in the title index; none when
// the index is missing.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> count_title_matches(sqlite::Connection& conn,
                                                                                 const std::string& pattern) {
  auto stmt = conn.prepare(
      "SELECT COUNT(*), IFNULL(SUM(title LIKE ?1), 0) FROM notes INDEXED BY idx_notes_title WHERE is_deleted = 0");
  if (!stmt) {
    if (stmt.error().message.find("no such index") != std::string::npos)
      return std::optional<std::pair<std::int64_t, std::int64_t>>{};
    return std::unexpected(AppError::database(std::move(stmt.error())));
  }
  LW_TRY_VOID(db(stmt->bind(1, pattern)));
  auto counts = db(stmt->single([](const sqlite::Row& r) -> sqlite::Result<std::pair<std::int64_t, std::int64_t>> {
    auto live = r.get<std::int64_t>(0);
    if (!live) return std::unexpected(live.error());
    auto matching = r.get<std::int64_t>(1);
    if (!matching) return std::unexpected(matching.error());
    return std::pair{*live, *matching};
  }));
  if (!counts) return std::unexpected(counts.error());
  return std::optional(*counts);
}

}  // namespace

Result<std::vector<std::pair<std::int64_t, std::string>>> search_link_targets(sqlite::Connection& conn,
                                                                              std::string_view keyword,
                                                                              std::uint64_t limit) {
  // LIMIT takes a signed value; anything larger already means "all".
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto bound = static_cast<std::int64_t>(std::min(limit, kMax));
  std::string pattern = fmt::format("%{}%", keyword);
  // The editor asks on every keystroke. Titles are matched in the title index (no note row is
  // read); then either the matching rows are sorted, or, when matches are many, the notes are
  // walked newest first until the limit is reached, whichever reads fewer rows.
  auto counts = count_title_matches(conn, pattern);
  if (!counts) return std::unexpected(counts.error());
  bool walk = false;
  if (*counts) {
    auto [live, matching] = **counts;
    if (matching == 0 || bound == 0) return std::vector<std::pair<std::int64_t, std::string>>{};
    double walked = std::min(static_cast<double>(live),
                             static_cast<double>(bound) * static_cast<double>(live) / static_cast<double>(matching));
    walk = walked < static_cast<double>(matching);
  }
  static constexpr std::string_view kPlain =
      "SELECT id, title FROM notes WHERE title LIKE ?1 AND is_deleted = 0 ORDER BY updated_at DESC LIMIT ?2";
  if (walk)
    return title_rows(conn,
                      "SELECT id, title FROM notes INDEXED BY idx_notes_updated WHERE title LIKE ?1 AND "
                      "is_deleted = 0 ORDER BY updated_at DESC LIMIT ?2",
                      kPlain, pattern, bound);
  return title_rows(conn,
                    "SELECT id, title FROM notes WHERE id IN (SELECT id FROM notes INDEXED BY idx_notes_title "
                    "WHERE is_deleted = 0 AND title LIKE ?1) ORDER BY updated_at DESC LIMIT ?2",
                    kPlain, pattern, bound);
}

Result<std::optional<std::int64_t>> find_note_id_by_normalized_title(sqlite::Connection& conn,
                                                                     std::string_view normalized) {
  // The live titles come from the title index without reading note rows; of the notes whose
  // normalised title matches, the most recently updated wins.
  auto stmt = db(prepare_indexed(conn, "SELECT id, title FROM notes INDEXED BY idx_notes_title WHERE is_deleted = 0",
                                 "SELECT id, title FROM notes WHERE is_deleted = 0"));
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<std::int64_t> matches;
  for (;;) {
    auto more = db(stmt->step());
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto title = db(stmt->row().get<std::string>(1));
    if (!title) return std::unexpected(title.error());
    if (normalize_title(*title) != normalized) continue;
    auto id = db(stmt->row().get<std::int64_t>(0));
    if (!id) return std::unexpected(id.error());
    matches.push_back(*id);
  }
  std::optional<std::int64_t> best;
  std::string best_updated;
  for (std::int64_t id : matches) {
    auto updated = db(conn.query_row("SELECT updated_at FROM notes WHERE id = ?1", read_text_row, id));
    if (!updated) return std::unexpected(updated.error());
    if (!best || *updated > best_updated || (*updated == best_updated && id > *best)) {
      best = id;
      best_updated = std::move(*updated);
    }
  }
  return best;
}

namespace {

// Runs the statement to its end, handing each row to `each` (Row -> Result<void>).
template <class F>
Result<void> for_each_row(sqlite::Statement& stmt, F&& each) {
  for (;;) {
    auto more = db(stmt.step());
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    LW_TRY_VOID(each(stmt.row()));
  }
}

Result<std::int64_t> int_column(const sqlite::Row& row, int index) { return db(row.get<std::int64_t>(index)); }

// Positions of the live notes by id. Note ids are mostly dense, so a flat table indexed by id
// serves; a library with very sparse ids gets a hash map.
class NodeIndex {
 public:
  explicit NodeIndex(const std::vector<GraphNode>& nodes) {
    if (nodes.empty()) return;
    auto [lo, hi] = std::minmax_element(nodes.begin(), nodes.end(),
                                        [](const GraphNode& a, const GraphNode& b) { return a.id < b.id; });
    const auto span = static_cast<std::uint64_t>(hi->id) - static_cast<std::uint64_t>(lo->id);
    if (span < 4 * nodes.size() + 4096) {
      base_ = lo->id;
      flat_.assign(span + 1, kAbsent);
      for (std::size_t i = 0; i < nodes.size(); ++i) flat_[static_cast<std::uint64_t>(nodes[i].id - base_)] = i;
    } else {
      sparse_.reserve(nodes.size());
      for (std::size_t i = 0; i < nodes.size(); ++i) sparse_.emplace(nodes[i].id, i);
    }
  }

  std::optional<std::size_t> find(std::int64_t id) const {
    if (!flat_.empty()) {
      if (id < base_) return std::nullopt;
      const auto at = static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(base_);
      if (at >= flat_.size() || flat_[at] == kAbsent) return std::nullopt;
      return flat_[at];
    }
    auto it = sparse_.find(id);
    if (it == sparse_.end()) return std::nullopt;
    return it->second;
  }

 private:
  static constexpr std::size_t kAbsent = std::numeric_limits<std::size_t>::max();
  std::int64_t base_ = 0;
  std::vector<std::size_t> flat_;
  std::unordered_map<std::int64_t, std::size_t> sparse_;
};

// The live notes newest first, their update times read and sorted here: for a database without
// the list order index.
Result<std::vector<GraphNode>> sorted_live_nodes(sqlite::Statement& order) {
  // The update times go into one buffer, not a string per note.
  struct Live {
    std::int64_t id;
    bool pinned;
    std::uint32_t at;
    std::uint32_t size;
  };
  std::vector<Live> live;
  std::string times;
  LW_TRY_VOID(for_each_row(order, [&](const sqlite::Row& row) -> Result<void> {
    auto id = int_column(row, 0);
    if (!id) return std::unexpected(id.error());
    auto pinned = int_column(row, 1);
    if (!pinned) return std::unexpected(pinned.error());
    auto updated = db(row.text_view(2));
    if (!updated) return std::unexpected(updated.error());
    live.push_back(
        {*id, *pinned != 0, static_cast<std::uint32_t>(times.size()), static_cast<std::uint32_t>(updated->size())});
    times += *updated;
    return {};
  }));
  auto time_of = [&](const Live& l) { return std::string_view(times).substr(l.at, l.size); };
  std::sort(live.begin(), live.end(), [&](const Live& a, const Live& b) {
    std::string_view ta = time_of(a), tb = time_of(b);
    return ta != tb ? ta > tb : a.id > b.id;
  });
  std::vector<GraphNode> nodes;
  nodes.reserve(live.size());
  for (const auto& l : live) nodes.push_back(GraphNode{l.id, {}, false, l.pinned, 0, 0});
  return nodes;
}

// Sets `flag` on the nodes whose ids the statement lists.
Result<void> mark_listed(sqlite::Statement& ids, const NodeIndex& index, std::vector<GraphNode>& nodes,
                         bool GraphNode::*flag) {
  return for_each_row(ids, [&](const sqlite::Row& row) -> Result<void> {
    auto id = int_column(row, 0);
    if (!id) return std::unexpected(id.error());
    if (auto at = index.find(*id)) nodes[*at].*flag = true;
    return {};
  });
}

// The live notes as graph nodes, newest first, without their counts. Read from the list order
// index, which holds them in that order, and from the partial indexes on is_pinned/updated_at and
// on title and the index on is_daily, which hold every needed column: the notes table itself (the
// content of every note) is never read. Without the list order index the update times are sorted
// here; a database without the others gets the plain statement.
Result<std::vector<GraphNode>> live_graph_nodes(sqlite::Connection& conn) {
  auto order =
      conn.prepare("SELECT id, is_pinned, updated_at FROM notes INDEXED BY idx_notes_pinned WHERE is_deleted = 0");
  auto titles = conn.prepare("SELECT id, title FROM notes INDEXED BY idx_notes_title WHERE is_deleted = 0");
  auto daily = conn.prepare("SELECT id FROM notes INDEXED BY idx_notes_daily WHERE is_daily <> 0");
  if (!order || !titles || !daily)
    return db(conn.query_list(
        "SELECT " + fields::select_list(fields::kGraphNode, "", {{"tag_count", "0"}, {"link_count", "0"}}) +
            " FROM notes WHERE is_deleted = 0 ORDER BY updated_at DESC",
        read_graph_node_row));

  auto listed = conn.prepare(
      "SELECT id FROM notes INDEXED BY idx_notes_list_order WHERE is_deleted = 0 ORDER BY updated_at DESC, id DESC");
  auto pinned =
      conn.prepare("SELECT id FROM notes INDEXED BY idx_notes_pinned WHERE is_deleted = 0 AND is_pinned <> 0");
  const bool in_order = listed && pinned;
  std::vector<GraphNode> nodes;
  if (in_order) {
    LW_TRY_VOID(for_each_row(*listed, [&](const sqlite::Row& row) -> Result<void> {
      auto id = int_column(row, 0);
      if (!id) return std::unexpected(id.error());
      nodes.push_back(GraphNode{*id, {}, false, false, 0, 0});
      return {};
    }));
  } else {
    auto sorted = sorted_live_nodes(*order);
    if (!sorted) return std::unexpected(sorted.error());
    nodes = std::move(*sorted);
  }
  NodeIndex index(nodes);
  if (in_order) LW_TRY_VOID(mark_listed(*pinned, index, nodes, &GraphNode::is_pinned));
  LW_TRY_VOID(for_each_row(*titles, [&](const sqlite::Row& row) -> Result<void> {
    auto id = int_column(row, 0);
    if (!id) return std::unexpected(id.error());
    auto at = index.find(*id);
    if (!at) return {};
    auto title = db(row.text_view(1));
    if (!title) return std::unexpected(title.error());
    nodes[*at].title = *title;
    return {};
  }));
  LW_TRY_VOID(mark_listed(*daily, index, nodes, &GraphNode::is_daily));
  return nodes;
}

}  // namespace

Result<GraphData> graph_data(sqlite::Connection& conn) {
  // Scans instead of two correlated counts per note and two note lookups per link: the live
  // notes, the tag pairs by note, and every link once, counted and filtered here. The same
  // answer: link_count counts every stored link from or to the note (a self link once), edges
  // only those between live notes.
  auto nodes = live_graph_nodes(conn);
  if (!nodes) return std::unexpected(nodes.error());
  NodeIndex live(*nodes);
  auto find = [&](std::int64_t id) -> GraphNode* {
    auto at = live.find(id);
    return at ? &(*nodes)[*at] : nullptr;
  };

  auto tags = db(conn.prepare("SELECT note_id, COUNT(*) FROM note_tags GROUP BY note_id"));
  if (!tags) return std::unexpected(tags.error());
  LW_TRY_VOID(for_each_row(*tags, [&](const sqlite::Row& row) -> Result<void> {
    auto note_id = int_column(row, 0);
    if (!note_id) return std::unexpected(note_id.error());
    auto count = db(sqlite::row_get_count(row, 1));
    if (!count) return std::unexpected(count.error());
    if (GraphNode* node = find(*note_id)) node->tag_count = *count;
    return {};
  }));

  GraphData graph;
  auto links = db(conn.prepare("SELECT " + fields::select_list(fields::kGraphEdge) + " FROM note_links"));
  if (!links) return std::unexpected(links.error());
  LW_TRY_VOID(for_each_row(*links, [&](const sqlite::Row& row) -> Result<void> {
    auto edge = db(read_link_edge_row(row));
    if (!edge) return std::unexpected(edge.error());
    bool self = edge->target == edge->source;
    GraphNode* source = find(edge->source);
    GraphNode* target = self ? source : find(edge->target);
    if (source) ++source->link_count;
    if (target && !self) ++target->link_count;
    if (source && target) graph.edges.push_back(*edge);
    return {};
  }));
  graph.nodes = std::move(*nodes);
  return graph;
}

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != prefix[i]) return false;
  return true;
}

// The end of the element `name` opened at `at` (its closing tag included), or npos.
std::size_t skip_element(std::string_view text, std::size_t at, std::string_view close) {
  for (std::size_t i = text.find('<', at + 1); i != std::string_view::npos; i = text.find('<', i + 1))
    if (starts_with_nocase(text.substr(i), close)) {
      std::size_t end = text.find('>', i);
      if (end != std::string_view::npos) return end + 1;
    }
  return std::string_view::npos;
}

std::string plain_text(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  constexpr std::pair<std::string_view, char> kEntities[] = {{"&nbsp;", ' '}, {"&amp;", '&'},  {"&lt;", '<'},
                                                             {"&gt;", '>'},   {"&quot;", '"'}, {"&#39;", '\''}};
  std::size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    if (c == '<') {
      std::string_view rest = body.substr(i);
      std::size_t next = std::string_view::npos;
      if (starts_with_nocase(rest, "<style")) next = skip_element(body, i, "</style");
      else if (starts_with_nocase(rest, "<script")) next = skip_element(body, i, "</script");
      if (next != std::string_view::npos) {
        i = next;
        continue;
      }
      std::size_t end = body.find('>', i + 1);
      if (end != std::string_view::npos && end > i + 1) {
        i = end + 1;
        continue;
      }
    }
    out += c;
    ++i;
  }
  // Entities after the markup, in the editor's order; then white space runs.
  for (const auto& [name, ch] : kEntities) {
    std::string next;
    next.reserve(out.size());
    for (std::size_t at = 0;;) {
      std::size_t hit = out.find(name, at);
      next.append(out, at, hit == std::string::npos ? std::string::npos : hit - at);
      if (hit == std::string::npos) break;
      next += ch;
      at = hit + name.size();
    }
    out = std::move(next);
  }
  std::string spaced;
  spaced.reserve(out.size());
  for (char ch : out) {
    if (ascii_space(ch)) {
      if (spaced.empty() || spaced.back() != ' ') spaced += ' ';
    } else {
      spaced += ch;
    }
  }
  return spaced;
}

bool escapable(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

}  // namespace

std::vector<std::string> wiki_link_titles(std::string_view body) {
  std::string plain = plain_text(body);
  std::string text;
  text.reserve(plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == '\\' && i + 1 < plain.size() && escapable(plain[i + 1])) ++i;
    text += plain[i];
  }
  std::vector<std::string> titles;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i + 1 < n;) {
    if (text[i] != '[' || text[i + 1] != '[') {
      ++i;
      continue;
    }
    std::size_t j = i + 2;
    while (j < n && text[j] != '[' && text[j] != ']') ++j;
    if (j > i + 2 && j + 1 < n && text[j] == ']' && text[j + 1] == ']') {
      std::string title(unicode::trim(std::string_view(text).substr(i + 2, j - i - 2)));
      if (!title.empty() && std::ranges::find(titles, title) == titles.end()) titles.push_back(std::move(title));
      i = j + 2;
    } else {
      ++i;
    }
  }
  return titles;
}

Result<void> record_note_links(sqlite::Connection& conn, std::int64_t note_id, std::span<const std::string> titles) {
  std::vector<std::int64_t> targets;
  for (const auto& title : titles) {
    std::string normalized = normalize_title(title);
    if (normalized.empty()) continue;
    auto found = find_note_id_by_normalized_title(conn, normalized);
    if (!found) return std::unexpected(found.error());
    if (*found && std::ranges::find(targets, **found) == targets.end()) targets.push_back(**found);
  }
  return sync_note_links(conn, note_id, targets);
}

}  // namespace lorewell::database
