#include "memory/links/traversal.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/links/link_graph.h"
#include "memory/links/manual_links.h"
#include "memory/links/memory_edge.h"
#include "memory/store/memory_record.h"
#include "memory/store/record_snapshot.h"
#include "memory/schema/record_type.h"
#include "memory/store/record_walks.h"
#include "memory/store/store_queries.h"
#include "memory/store/read_snapshot.h"
#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

constexpr std::int64_t kMaxTraverseDepth = 4;

using RecordsById = std::unordered_map<std::string, MemoryRecord>;

// The account's records with these ids, by id, in one statement; the list
// is joined rather than tested with IN, so no temporary table is built. Only
// what a walk looks at is read (id, type, title, parent_id, updated_at,
// deleted_at): a walk reads ahead many records and uses few of them.
std::expected<RecordsById, ApiError> select_walk_records(const MemoryStore& store, DbConnection& connection,
                                                         const std::vector<std::string>& ids) {
  RecordsById found;
  if (ids.empty()) return found;
  // Each column read straight into its field.
  const auto read = [](const DbRow& row) -> DbResult<MemoryRecord> {
    MemoryRecord record;
    record.id = TRY(row.text(0));
    record.type = TRY(row.text(1));
    record.title = TRY(row.text(2));
    record.parent_id = TRY(row.optional_text(3));
    record.updated_at = TRY(row.text(4));
    record.deleted_at = TRY(row.optional_text(5));
    return record;
  };
  auto rows = TRY(from_database(query_rows(
      connection,
      "SELECT r.id,r.type,r.title,r.parent_id,r.updated_at,r.deleted_at FROM json_each(?) j CROSS JOIN "
      "memory_records r ON r.id=j.value WHERE r.account_id=?",
      read, json_text_list(ids), store.account_id())));
  for (auto& record : rows) {
    std::string id = record.id;
    found.emplace(std::move(id), std::move(record));
  }
  return found;
}

// What a walk uses of a stored link.
struct WalkLink {
  std::string id;
  std::string source_id;
  std::string target_id;
  std::string type;
  std::string origin;
};

// Each column read straight into its field.
DbResult<WalkLink> read_walk_link(const DbRow& row) {
  WalkLink link;
  link.id = TRY(row.text(0));
  link.source_id = TRY(row.text(1));
  link.target_id = TRY(row.text(2));
  link.type = TRY(row.text(3));
  link.origin = TRY(row.text(4));
  return link;
}

std::optional<std::string> far_end(const Json& link, const std::string& from, std::string_view direction) {
  const std::string source = json_string_or_empty(key_or_null(link, "source"));
  const std::string target = json_string_or_empty(key_or_null(link, "target"));
  if (direction != "in" && source == from) return target;
  if (direction != "out" && target == from) return source;
  return std::nullopt;
}

// What the answer shows of a record the walk reaches.
struct WalkNode {
  std::string id;
  std::string title;
  std::string type;
  std::string updated_at;
};

// The part of the account's link graph (see edges_json) that a walk
// reaches, read around each record as the walk gets there: a walk costs what
// it visits, not the size of the account. A node's edges come in the order
// the whole graph lists them: stored links in the order they were made, then
// containment edges by the child's id.
class GraphAround {
 public:
  // A walk that follows links one way only, or never containment, reads only
  // the edges it can follow.
  GraphAround(const MemoryStore& store, DbConnection& connection, std::string_view direction, bool hierarchy)
      : store_(store),
        connection_(connection),
        outgoing_(direction != "in"),
        incoming_(direction != "out"),
        hierarchy_(hierarchy) {}

  void add_node(const MemoryRecord& record) {
    nodes_.try_emplace(record.id, WalkNode{record.id, record.title, record.type, record.updated_at});
  }
  // The node moved out of the graph, for the answer once the walk is done.
  std::optional<WalkNode> take_node(const std::string& id) {
    const auto found = nodes_.find(id);
    if (found == nodes_.end()) return std::nullopt;
    WalkNode node = std::move(found->second);
    nodes_.erase(found);
    return node;
  }

  // The edges of the graph that have `id` (a node) at one end and that the
  // walk can follow.
  // The edges stay where they are until the walk is done: it collects
  // pointers to them and moves out those it answers with.
  std::expected<std::vector<Json>*, ApiError> edges_of(const std::string& id) {
    if (const auto known = edges_.find(id); known != edges_.end()) return &known->second;
    // The node and the blocks below it are the ends its links may start or
    // end at; they are walked in the same statement as the links. One lookup
    // per end's index (the account's own index is kept out of reach: with it
    // the planner would read every link of the account), the ends joined
    // rather than tested with IN so no temporary table is built per node. A
    // link with both ends among them comes twice, side by side.
    // A node with nothing below it, as most are, is the one end: its links
    // are found by its id alone, after one probe of the parent index, without
    // the walk down and the queue it builds even when it finds nothing.
    static const std::string kEnds = fmt::format(
        "WITH RECURSIVE sub(id,d) AS (SELECT ?2,0 UNION ALL SELECT r.id,d+1 FROM memory_records r JOIN sub ON "
        "r.parent_id=sub.id WHERE d<40 AND {}) ",
        block_type_sql("r.type"));
    const auto ends_links = [](bool leaf, const char* end) {
      return fmt::format(
          "SELECT e.id,e.source_id,e.target_id,e.type,e.origin,e.rowid AS made FROM {} WHERE {}+e.account_id=?1",
          leaf ? std::string("memory_edges e") : fmt::format("sub CROSS JOIN memory_edges e ON e.{}=sub.id", end),
          leaf ? fmt::format("e.{}=?2 AND ", end) : std::string());
    };
    // By leaf or not, then both ways, out only and in only.
    const auto texts = [&](bool leaf) -> std::array<std::string, 3> {
      const std::string with = leaf ? std::string() : kEnds;
      const std::string from = ends_links(leaf, "source_id"), to = ends_links(leaf, "target_id");
      return {fmt::format("{}{} UNION ALL {} ORDER BY made", with, from, to),
              fmt::format("{}{} ORDER BY made", with, from), fmt::format("{}{} ORDER BY made", with, to)};
    };
    static const std::array<std::string, 3> kSql[2] = {texts(false), texts(true)};
    const bool leaf = !TRY(has_child_rows(connection_, id));
    const std::string& links_sql = kSql[leaf][outgoing_ && incoming_ ? 0 : outgoing_ ? 1 : 2];
    auto links = TRY(from_database(query_rows(connection_, links_sql, read_walk_link, store_.account_id(), id)));
    links.erase(std::unique(links.begin(), links.end(),
                            [](const WalkLink& a, const WalkLink& b) { return a.id == b.id; }),
                links.end());
    TRY(read_ends_ahead(links));
    std::vector<Json> edges;
    for (auto& link : links) {
      const auto source = TRY(resolve(link.source_id));
      const auto target = TRY(resolve(link.target_id));
      if (!source || !target || *source == *target) continue;
      // Built in key order, each key placed after the last one.
      Json::object_t edge;
      const auto put = [&edge](const char* key, Json value) { edge.emplace_hint(edge.end(), key, std::move(value)); };
      put("id", std::move(link.id));
      put("origin", std::move(link.origin));
      put("source", *source);
      put("target", *target);
      put("type", std::move(link.type));
      if (*source != link.source_id || *target != link.target_id) {
        put("via", Json{{"sourceId", std::move(link.source_id)}, {"targetId", std::move(link.target_id)}});
      }
      edges.emplace_back(std::move(edge));
    }
    if (hierarchy_) TRY(add_containment(id, edges));
    return &edges_.emplace(id, std::move(edges)).first->second;
  }

 private:
  static Json contains(const std::string& parent, const std::string& child) {
    return {{"id", fmt::format("contains:{}:{}", parent, child)}, {"origin", "structure"}, {"source", parent},
            {"target", child}, {"type", kContainsLink}};
  }

  // The edges to the node's parent and its children that are not blocks,
  // by the child's id.
  std::expected<void, ApiError> add_containment(const std::string& id, std::vector<Json>& edges) {
    std::vector<std::pair<std::string, Json>> containment;
    const auto record = TRY(select_record(store_, connection_, id));
    if (record && record->parent_id) {
      if (const auto parent = TRY(resolve(*record->parent_id))) containment.emplace_back(id, contains(*parent, id));
    }
    // The children of the node and of the blocks below it.
    static const std::string kChildrenSql = fmt::format(
        "WITH RECURSIVE sub(id,d) AS (SELECT ?2,0 UNION ALL SELECT r.id,d+1 FROM memory_records r JOIN sub ON "
        "r.parent_id=sub.id WHERE d<40 AND r.type IN ({0})) SELECT r.* FROM sub CROSS JOIN memory_records r INDEXED "
        "BY memory_records_parent ON r.parent_id=sub.id WHERE r.account_id=?1 AND r.deleted_at IS NULL AND r.type "
        "NOT IN ({0})",
        block_types_sql_list());
    const auto children = TRY(query_record_rows(connection_, kChildrenSql, store_.account_id(), id));
    for (const auto& child : children) {
      add_node(child);
      const auto parent = TRY(resolve(*child.parent_id));
      if (parent) containment.emplace_back(child.id, contains(*parent, child.id));
    }
    std::sort(containment.begin(), containment.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [child, edge] : containment) edges.push_back(std::move(edge));
    return {};
  }

  // Reads the records at the ends of these links that are not known yet in
  // one statement, so resolving them costs no query each.
  std::expected<void, ApiError> read_ends_ahead(const std::vector<WalkLink>& links) {
    std::vector<std::string> unknown;
    for (const auto& link : links) {
      for (const std::string* id : {&link.source_id, &link.target_id}) {
        if (!nodes_.contains(*id) && !resolved_.contains(*id) && !read_.contains(*id)) unknown.push_back(*id);
      }
    }
    for (auto& [id, record] : TRY(select_walk_records(store_, connection_, unknown))) {
      read_.emplace(id, std::move(record));
    }
    return {};
  }

  // The node a link end stands for: a live record that is not a block is
  // itself; a live block is the record holding it; anything else is none.
  std::expected<std::optional<std::string>, ApiError> resolve(const std::string& id) {
    if (nodes_.contains(id)) return id;
    if (const auto cached = resolved_.find(id); cached != resolved_.end()) return cached->second;
    // A row read ahead is looked at where it is.
    std::optional<MemoryRecord> fetched;
    const MemoryRecord* record = nullptr;
    if (const auto known = read_.find(id); known != read_.end()) {
      record = &known->second;
    } else {
      fetched = TRY(select_record(store_, connection_, id));
      if (fetched) record = &*fetched;
    }
    std::optional<std::string> node;
    if (record && record->is_live() && !is_block_type(record->type)) {
      add_node(*record);
      node = record->id;
    } else if (record && record->is_live()) {
      const auto holder = TRY(find_block_owner(store_, connection_, *record));
      if (holder && holder->is_live() && !is_block_type(holder->type)) {
        add_node(*holder);
        node = holder->id;
      }
    }
    resolved_.emplace(id, node);
    return node;
  }

  const MemoryStore& store_;
  DbConnection& connection_;
  const bool outgoing_;
  const bool incoming_;
  const bool hierarchy_;
  std::map<std::string, WalkNode> nodes_;
  std::map<std::string, std::optional<std::string>> resolved_;
  RecordsById read_;  // rows read ahead for resolve
  std::map<std::string, std::vector<Json>> edges_;
};

struct Walk {
  std::vector<std::pair<std::string, std::int64_t>> visited;
  std::set<std::string> seen;
  std::vector<Json*> collected;  // into the graph's edges
  std::set<std::string> collected_ids;
  bool truncated = false;

  void collect(Json& link) {
    if (collected_ids.insert(json_string_or_empty(key_or_null(link, "id"))).second) collected.push_back(&link);
  }
};

// Built in key order, each key placed after the last one: a walk answers
// up to 300 of these.
Json graph_node_from(const Json& node, bool with_depth, std::int64_t depth) {
  Json::object_t json;
  if (with_depth) json.emplace_hint(json.end(), "depth", depth);
  for (const char* key : {"id", "title", "type", "updatedAt"}) {
    json.emplace_hint(json.end(), key, key_or_null(node, key));
  }
  return Json(std::move(json));
}

// A node of the walk's answer, its texts moved in, as graph_node_from makes it.
Json walk_node_json(WalkNode&& node, std::int64_t depth) {
  Json::object_t json;
  const auto put = [&json](const char* key, Json value) { json.emplace_hint(json.end(), key, std::move(value)); };
  put("depth", depth);
  put("id", std::move(node.id));
  put("title", std::move(node.title));
  put("type", std::move(node.type));
  put("updatedAt", std::move(node.updated_at));
  return Json(std::move(json));
}

bool followed(const Json& link, const std::vector<std::string>& via_types, bool hierarchy) {
  const Json type = key_or_null(link, "type");
  if (!hierarchy && type == kContainsLink) return false;
  return via_types.empty() ||
         (type.is_string() && std::find(via_types.begin(), via_types.end(), type.get<std::string>()) != via_types.end());
}

std::expected<void, ApiError> walk_steps(Walk& walk, GraphAround& graph, std::int64_t depth,
                                         std::string_view direction, const std::vector<std::string>& via_types,
                                         bool hierarchy, std::int64_t limit) {
  std::vector<std::string> frontier = {walk.visited.front().first};
  for (std::int64_t step = 1; step <= depth && !frontier.empty(); ++step) {
    std::vector<std::string> next;
    for (const auto& from : frontier) {
      for (Json& link : *TRY(graph.edges_of(from))) {
        if (!followed(link, via_types, hierarchy)) continue;
        const auto end = far_end(link, from, direction);
        if (!end) continue;
        if (walk.seen.contains(*end)) {
          walk.collect(link);
        } else if (static_cast<std::int64_t>(walk.visited.size()) >= limit) {
          walk.truncated = true;
        } else {
          walk.visited.emplace_back(*end, step);
          walk.seen.insert(*end);
          next.push_back(*end);
          walk.collect(link);
        }
      }
    }
    frontier = std::move(next);
  }
  return {};
}

}  // namespace

Json graph_node_json(const Json& node, bool with_depth, std::int64_t depth) {
  return graph_node_from(node, with_depth, depth);
}

std::expected<Json, ApiError> traverse_records(MemoryStore& store, std::string_view start, std::int64_t depth,
                                               std::string_view direction, const std::vector<std::string>& via_types,
                                               std::int64_t limit, bool hierarchy) {
  return read_snapshot(store, [&](DbConnection& connection) -> std::expected<Json, ApiError> {
    if (depth < 1 || depth > kMaxTraverseDepth || limit < 1 || limit > kMaxGraphRecords) {
      return std::unexpected(api_error(400, "Traverse 1 to 4 steps and up to 300 records."));
    }
    if (direction != "out" && direction != "in" && direction != "both") {
      return std::unexpected(api_error(400, "Follow links out, in or both ways."));
    }
    if (!std::all_of(via_types.begin(), via_types.end(), is_link_type_name)) {
      return std::unexpected(api_error(400, "Filter by link types."));
    }
    const auto record = TRY(require_not_trashed(TRY(require_record(store, connection, start))));
    GraphAround graph(store, connection, direction, hierarchy);
    std::string start_id = record.id;
    if (is_block_type(record.type)) {
      const auto holder = TRY(find_block_owner(store, connection, record));
      if (!holder || !holder->is_live() || is_block_type(holder->type)) {
        return std::unexpected(api_error(404, "Record not found in your Memory."));
      }
      graph.add_node(*holder);
      start_id = holder->id;
    } else {
      graph.add_node(record);
    }
    Walk walk;
    walk.visited.emplace_back(start_id, 0);
    walk.seen.insert(start_id);
    TRY(walk_steps(walk, graph, depth, direction, via_types, hierarchy, limit));

    // Each record is visited and each link collected once: their JSON is
    // moved out of the graph, which is not looked at again.
    Json nodes = Json::array();
    for (const auto& [id, step] : walk.visited) {
      if (auto node = graph.take_node(id)) nodes.push_back(walk_node_json(std::move(*node), step));
    }
    Json edges = Json::array();
    for (Json* link : walk.collected) {
      if (walk.seen.contains(json_string_or_empty(key_or_null(*link, "source"))) &&
          walk.seen.contains(json_string_or_empty(key_or_null(*link, "target")))) {
        edges.push_back(std::move(*link));
      }
    }
    Json answer = {{"edges", std::move(edges)}, {"nodes", std::move(nodes)}, {"start", start_id},
                   {"truncated", walk.truncated}};
    if (start_id != record.id) answer["via"] = std::string(start);
    return answer;
  });
}

}  // namespace elvast::memory
