/*
 * Builds the account's link graph and cuts out the part to show. Nodes are read first, because
 * link ends are resolved against them: a node stands for itself, a live block for its holder, and
 * an end with neither drops the edge. One resolver serves stored links and containment edges, so
 * its lookups are shared within a build. Without a root, nodes are sorted by update time and cut
 * to the limit, and edges that lost an end are left out; with a root, the work goes to the
 * traversal.
 */
#include "memory/links/link_graph.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/links/memory_edge.h"
#include "memory/links/traversal.h"
#include "memory/schema/record_type.h"
#include "memory/store/memory_record.h"
#include "memory/store/record_snapshot.h"
#include "memory/store/record_walks.h"

namespace elvast::memory {
namespace {

// Resolves a link end to the node that stands for it, once per id and call.
class EndResolver {
 public:
  // Keeps references only, so the store, connection and node map must outlive the resolver, and
  // the map must not change once answers are cached.
  EndResolver(const MemoryStore& store, DbConnection& connection, const std::map<std::string, Json>& nodes)
      : store_(store), connection_(connection), nodes_(nodes) {}

  std::expected<std::optional<std::string>, ApiError> resolve(const std::string& id) {
    if (nodes_.contains(id)) return id;
    if (const auto cached = cache_.find(id); cached != cache_.end()) return cached->second;
    std::optional<std::string> node;
    const auto record = TRY(select_record(store_, connection_, id));
    if (record && record->is_live()) {
      const auto holder = TRY(find_block_owner(store_, connection_, *record));
      // The holder must itself be a node; otherwise an edge would point at an id that the graph
      // does not contain.
      if (holder && nodes_.contains(holder->id)) node = holder->id;
    }
    // An empty answer is cached as well, so an end that leads nowhere is not looked up again for
    // the next link.
    cache_.emplace(id, node);
    return node;
  }

 private:
  const MemoryStore& store_;
  DbConnection& connection_;
  const std::map<std::string, Json>& nodes_;
  std::map<std::string, std::optional<std::string>> cache_;
};

std::expected<std::map<std::string, Json>, ApiError> graph_nodes(const MemoryStore& store, DbConnection& connection) {
  const std::string sql = fmt::format(
      "SELECT id,type,title,parent_id,updated_at FROM memory_records WHERE account_id=? AND deleted_at IS NULL AND "
      "type NOT IN ({})",
      block_types_sql_list());
  auto rows = TRY(from_database(query_rows(
      connection, sql,
      [](const DbRow& row) {
        return read_columns<std::string, std::string, std::string, std::optional<std::string>, std::string>(row);
      },
      store.account_id())));
  std::map<std::string, Json> nodes;
  for (auto& [id, type, title, parent, updated] : rows) {
    nodes.emplace(id, Json{{"id", id}, {"parentId", json_or_null(parent)}, {"title", title}, {"type", type},
                           {"updatedAt", updated}});
  }
  return nodes;
}

}  // namespace

std::expected<LinkGraph, ApiError> edges_json(const MemoryStore& store, DbConnection& connection) {
  LinkGraph graph;
  graph.nodes = TRY(graph_nodes(store, connection));
  EndResolver resolver(store, connection, graph.nodes);
  const auto links = TRY(from_database(
      query_rows(connection, "SELECT * FROM memory_edges WHERE account_id=?", read_memory_edge_row, store.account_id())));
  for (const auto& link : links) {
    const std::string source_id = link["sourceId"], target_id = link["targetId"];
    const auto source = TRY(resolver.resolve(source_id));
    const auto target = TRY(resolver.resolve(target_id));
    // Lifting can bring both ends to one node, as with a link between two blocks of the same page;
    // such a link would be a loop and is dropped.
    if (!source || !target || *source == *target) continue;
    Json edge = {{"id", link["id"]}, {"origin", link["origin"]}, {"source", *source}, {"target", *target},
                 {"type", link["type"]}};
    // Once an end has been lifted, `via` keeps the stored ids, so the blocks that really hold the
    // link can still be found.
    if (*source != source_id || *target != target_id) {
      edge["via"] = {{"sourceId", source_id}, {"targetId", target_id}};
    }
    graph.edges.push_back(std::move(edge));
  }
  for (const auto& [id, node] : graph.nodes) {
    if (!node["parentId"].is_string()) continue;
    // A parent may be a block, so it is resolved like a link end and the child is joined to the
    // node holding that block.
    const auto parent = TRY(resolver.resolve(node["parentId"].get<std::string>()));
    if (!parent) continue;
    graph.edges.push_back(Json{{"id", fmt::format("contains:{}:{}", *parent, id)}, {"origin", "structure"},
                               {"source", *parent}, {"target", id}, {"type", kContainsLink}});
  }
  return graph;
}

std::expected<Json, ApiError> record_graph(MemoryStore& store, const std::optional<std::string>& root,
                                           std::int64_t depth, std::int64_t limit) {
  if (root && !root->empty()) {
    return traverse_records(store, *root, depth, "both", {}, limit, true);
  }
  return store.read([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    if (limit > kMaxGraphRecords) return std::unexpected(api_error(400, "Show up to 300 records."));
    auto graph = TRY(edges_json(store, connection));
    std::vector<const Json*> nodes;
    // These pointers lead into graph.nodes, which must stay unchanged until the nodes have been
    // copied into the answer.
    for (const auto& [id, node] : graph.nodes) nodes.push_back(&node);
    // Newest first. Comparing as text gives time order as long as the timestamps share one
    // fixed-width form; equal times keep the id order of the map.
    std::stable_sort(nodes.begin(), nodes.end(), [](const Json* a, const Json* b) {
      return (*a)["updatedAt"].get_ref<const std::string&>() > (*b)["updatedAt"].get_ref<const std::string&>();
    });
    const bool truncated = static_cast<std::int64_t>(nodes.size()) > limit;
    // The clamp matters for a negative limit: cast directly, -1 would become a huge size. With 5
    // nodes, a limit of 3 keeps 3 and -1 keeps none, both marked truncated.
    if (truncated) nodes.resize(static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
    std::set<std::string> kept;
    Json kept_nodes = Json::array();
    for (const Json* node : nodes) {
      kept.insert((*node)["id"].get<std::string>());
      kept_nodes.push_back(*node);
    }
    Json kept_edges = Json::array();
    std::set<std::string> kept_edge_ids;
    for (auto& edge : graph.edges) {
      if (!kept.contains(edge["source"].get<std::string>()) || !kept.contains(edge["target"].get<std::string>())) {
        continue;
      }
      // Only the first edge with a given id is kept. The id is copied into the set before the edge
      // is moved into the answer.
      if (!kept_edge_ids.insert(edge["id"].get<std::string>()).second) continue;
      kept_edges.push_back(std::move(edge));
    }
    return Json{{"edges", std::move(kept_edges)}, {"nodes", std::move(kept_nodes)}, {"start", nullptr},
                {"truncated", truncated}};
  });
}

}  // namespace elvast::memory
