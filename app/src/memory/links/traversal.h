#pragma once
// The walk from one record along typed links and containment, a few steps
// out, in or both ways, for the graph around a record.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// {depth?, id, title, type, updatedAt} of a graph node (missing keys null).
Json graph_node_json(const Json& node, bool with_depth, std::int64_t depth);

// Public (takes the store lock): {edges, nodes, start, truncated, via?}.
// 400 unless depth is 1 to 4 and limit 1 to 300, the direction is out, in or
// both, and every type in `via_types` is a link type name; 404 for an
// unknown start (a block starts at the record holding it, named in `via`),
// 409 for a start in the trash. `hierarchy` lets containment be followed.
std::expected<Json, ApiError> traverse_records(MemoryStore& store, std::string_view start, std::int64_t depth,
                                               std::string_view direction, const std::vector<std::string>& via_types,
                                               std::int64_t limit, bool hierarchy);

}  // namespace elvast::memory
