#include "memory/links/traversal.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core/try.h"
#include "memory/links/link_graph.h"
#include "memory/links/manual_links.h"
#include "memory/links/memory_edge.h"
#include "memory/store/memory_record.h"
#include "memory/store/record_snapshot.h"
#include "memory/store/record_walks.h"

namespace elvast::memory {
namespace {

constexpr std::int64_t kMaxTraverseDepth = 4;

std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

std::optional<std::string> far_end(const Json& link, const std::string& from, std::string_view direction) {
  const std::string source = text_or_empty(key_or_null(link, "source"));
  const std::string target = text_or_empty(key_or_null(link, "target"));
  if (direction != "in" && source == from) return target;
  if (direction != "out" && target == from) return source;
  return std::nullopt;
}

struct Walk {
  std::vector<std::pair<std::string, std::int64_t>> visited;
  std::set<std::string> seen;
  std::vector<const Json*> collected;
  bool truncated = false;

  void collect(const Json& link) {
    const Json& id = key_or_null(link, "id");
    if (std::none_of(collected.begin(), collected.end(), [&](const Json* c) { return key_or_null(*c, "id") == id; })) {
      collected.push_back(&link);
    }
  }
};

void walk_steps(Walk& walk, const std::vector<const Json*>& candidates, std::int64_t depth,
                std::string_view direction, std::int64_t limit) {
  std::vector<std::string> frontier = {walk.visited.front().first};
  for (std::int64_t step = 1; step <= depth && !frontier.empty(); ++step) {
    std::vector<std::string> next;
    for (const auto& from : frontier) {
      for (const Json* link : candidates) {
        const auto end = far_end(*link, from, direction);
        if (!end) continue;
        if (walk.seen.contains(*end)) {
          walk.collect(*link);
        } else if (static_cast<std::int64_t>(walk.visited.size()) >= limit) {
          walk.truncated = true;
        } else {
          walk.visited.emplace_back(*end, step);
          walk.seen.insert(*end);
          next.push_back(*end);
          walk.collect(*link);
        }
      }
    }
    frontier = std::move(next);
  }
}

}  // namespace

Json graph_node_json(const Json& node, bool with_depth, std::int64_t depth) {
  Json json = Json::object();
  for (const char* key : {"id", "type", "title", "updatedAt"}) json[key] = key_or_null(node, key);
  if (with_depth) json["depth"] = depth;
  return json;
}

std::expected<Json, ApiError> traverse_records(MemoryStore& store, std::string_view start, std::int64_t depth,
                                               std::string_view direction, const std::vector<std::string>& via_types,
                                               std::int64_t limit, bool hierarchy) {
  return store.read([&](DbConnection& connection) -> std::expected<Json, ApiError> {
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
    const auto graph = TRY(edges_json(store, connection));
    std::string start_id = record.id;
    if (!graph.nodes.contains(start_id)) {
      const auto holder = TRY(find_block_owner(store, connection, record));
      if (!holder || !graph.nodes.contains(holder->id)) {
        return std::unexpected(api_error(404, "Record not found in your Memory."));
      }
      start_id = holder->id;
    }
    std::vector<const Json*> candidates;
    for (const auto& link : graph.edges) {
      const Json type = key_or_null(link, "type");
      if (!hierarchy && type == kContainsLink) continue;
      if (!via_types.empty() && !(type.is_string() && std::find(via_types.begin(), via_types.end(),
                                                                 type.get<std::string>()) != via_types.end())) {
        continue;
      }
      candidates.push_back(&link);
    }
    Walk walk;
    walk.visited.emplace_back(start_id, 0);
    walk.seen.insert(start_id);
    walk_steps(walk, candidates, depth, direction, limit);

    Json nodes = Json::array();
    for (const auto& [id, step] : walk.visited) {
      if (const auto node = graph.nodes.find(id); node != graph.nodes.end()) {
        nodes.push_back(graph_node_json(node->second, true, step));
      }
    }
    Json edges = Json::array();
    for (const Json* link : walk.collected) {
      if (walk.seen.contains(text_or_empty(key_or_null(*link, "source"))) &&
          walk.seen.contains(text_or_empty(key_or_null(*link, "target")))) {
        edges.push_back(*link);
      }
    }
    Json answer = {{"edges", std::move(edges)}, {"nodes", std::move(nodes)}, {"start", start_id},
                   {"truncated", walk.truncated}};
    if (start_id != record.id) answer["via"] = std::string(start);
    return answer;
  });
}

}  // namespace elvast::memory
