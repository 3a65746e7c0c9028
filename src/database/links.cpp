#include "database/links.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "database/rows.hpp"

namespace lorewell::database {

namespace {

Json serialize_graph_node(const GraphNode& n) {
  Json j = Json::object();
  j["id"] = n.id;
  j["title"] = n.title;
  j["is_daily"] = n.is_daily;
  j["is_pinned"] = n.is_pinned;
  j["tag_count"] = n.tag_count;
  j["link_count"] = n.link_count;
  return j;
}

}  // namespace

Json serialize_graph_data(const GraphData& graph) {
  Json nodes = Json::array();
  for (const auto& n : graph.nodes) nodes.push_back(serialize_graph_node(n));
  Json edges = Json::array();
  for (const auto& e : graph.edges) {
    Json edge = Json::object();
    edge["source"] = e.source;
    edge["target"] = e.target;
    edges.push_back(std::move(edge));
  }
  Json j = Json::object();
  j["nodes"] = std::move(nodes);
  j["edges"] = std::move(edges);
  return j;
}

Result<void> sync_note_links(sqlite::Connection& conn, std::int64_t source_id, std::span<const std::int64_t> targets) {
  auto tx = db(sqlite::Transaction::begin(conn));
  if (!tx) return std::unexpected(tx.error());
  LW_TRY_VOID(db(conn.execute("DELETE FROM note_links WHERE source_id = ?1", source_id)));
  auto insert = db(conn.prepare("INSERT OR IGNORE INTO note_links (source_id, target_id) VALUES (?1, ?2)"));
  if (!insert) return std::unexpected(insert.error());
  for (std::int64_t target : targets) {
    if (target == source_id) continue;
    insert->reset();
    LW_TRY_VOID(db(insert->bind_all(source_id, target)));
    LW_TRY_VOID(db(insert->execute()));
  }
  return db(tx->commit());
}

Result<std::vector<NoteLink>> backlinks(sqlite::Connection& conn, std::int64_t note_id) {
  return db(conn.query_list(
      "SELECT nl.source_id, n.title, nl.context, n.updated_at FROM note_links nl "
      "JOIN notes n ON n.id = nl.source_id WHERE nl.target_id = ?1 AND n.is_deleted = 0 "
      "ORDER BY n.updated_at DESC",
      read_backlink_row, note_id));
}

Result<std::vector<std::pair<std::int64_t, std::string>>> search_link_targets(sqlite::Connection& conn,
                                                                               std::string_view keyword,
                                                                               std::uint64_t limit) {
  // LIMIT takes a signed value; anything larger already means "all".
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::string pattern = "%" + std::string(keyword) + "%";
  return db(conn.query_list(
      "SELECT id, title FROM notes WHERE title LIKE ?1 AND is_deleted = 0 ORDER BY updated_at DESC LIMIT ?2",
      read_title_row, pattern, std::min(limit, kMax)));
}

Result<std::optional<std::int64_t>> find_note_id_by_normalized_title(sqlite::Connection& conn,
                                                                     std::string_view normalized) {
  auto stmt = db(conn.prepare("SELECT id, title FROM notes WHERE is_deleted = 0 ORDER BY updated_at DESC"));
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto more = db(stmt->step());
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::optional<std::int64_t>{};
    auto row = db(read_title_row(stmt->row()));
    if (!row) return std::unexpected(row.error());
    if (normalize_title(row->second) == normalized) return std::optional<std::int64_t>(row->first);
  }
}

Result<GraphData> graph_data(sqlite::Connection& conn) {
  // Three scans instead of two correlated counts per note and two note lookups per link: the
  // live notes, the tag pairs by note, and every link once, counted and filtered here. The same
  // answer: link_count counts every stored link from or to the note (a self link once), edges
  // only those between live notes.
  auto nodes = db(conn.query_list(
      "SELECT id, title, is_daily, is_pinned, 0, 0 FROM notes WHERE is_deleted = 0 ORDER BY updated_at DESC",
      read_graph_node_row));
  if (!nodes) return std::unexpected(nodes.error());
  std::unordered_map<std::int64_t, GraphNode*> live;
  live.reserve(nodes->size());
  for (auto& node : *nodes) live.emplace(node.id, &node);
  auto find = [&](std::int64_t id) -> GraphNode* {
    auto it = live.find(id);
    return it == live.end() ? nullptr : it->second;
  };

  auto tags = db(conn.prepare("SELECT note_id, COUNT(*) FROM note_tags GROUP BY note_id"));
  if (!tags) return std::unexpected(tags.error());
  for (;;) {
    auto more = db(tags->step());
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto note_id = db(tags->row().get<std::int64_t>(0));
    if (!note_id) return std::unexpected(note_id.error());
    auto count = db(sqlite::row_get_count(tags->row(), 1));
    if (!count) return std::unexpected(count.error());
    if (GraphNode* node = find(*note_id)) node->tag_count = *count;
  }

  GraphData graph;
  auto links = db(conn.prepare("SELECT source_id, target_id FROM note_links"));
  if (!links) return std::unexpected(links.error());
  for (;;) {
    auto more = db(links->step());
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto edge = db(read_link_edge_row(links->row()));
    if (!edge) return std::unexpected(edge.error());
    GraphNode* source = find(edge->source);
    GraphNode* target = edge->target == edge->source ? nullptr : find(edge->target);
    if (source) ++source->link_count;
    if (target) ++target->link_count;
    if (source && (target || edge->target == edge->source)) graph.edges.push_back(*edge);
  }
  graph.nodes = std::move(*nodes);
  return graph;
}

}  // namespace lorewell::database
