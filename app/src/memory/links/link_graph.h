#pragma once
// The account's link graph: every live record that is not a block is a node;
// stored links are drawn between nodes (an end at a block is lifted to the
// page or note that holds it), and each parent is joined to its child
// records by a containment edge.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

inline constexpr std::int64_t kMaxGraphRecords = 300;

struct LinkGraph {
  // id -> {id, type, title, parentId, updatedAt}
  std::map<std::string, Json> nodes;
  // {id, source, target, type, origin, via?}: stored links first, then the
  // containment edges "contains:<parent>:<child>" (origin "structure").
  std::vector<Json> edges;
};

// The whole graph of the store's account, on the caller's locked connection.
std::expected<LinkGraph, ApiError> edges_json(const MemoryStore& store, DbConnection& connection);

// Public: with a root, the walk around it (both ways, every link type,
// containment followed; 400 unless depth is 1 to 4 and limit 1 to 300);
// without one, the `limit` most recently updated nodes of the account (400
// "Show up to 300 records." above 300) with the edges between them.
std::expected<Json, ApiError> record_graph(MemoryStore& store, const std::optional<std::string>& root,
                                           std::int64_t depth, std::int64_t limit);

}  // namespace elvast::memory
