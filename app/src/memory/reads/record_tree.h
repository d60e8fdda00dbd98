#pragma once
// A record read with its content as one JSON tree: the record, every child,
// and below them only the children of blocks (a page with its nested blocks,
// a folder with the records in it), each node with `children` in position
// order. Embed and query blocks can be filled in.
#include <expected>
#include <string>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_record.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// The tree of `record` from one bounded query (40 levels; live rows, or rows
// trashed together with `record`). Unbounded: at most 5000 rows below the
// record, else 413 "This record is too large to open at once."; bounded: at
// most 256 rows below it, deeper levels cut first, never refused. `resolve`
// fills embed and query blocks in.
std::expected<Json, ApiError> open_record(const MemoryStore& store, DbConnection& connection,
                                          const MemoryRecord& record, bool resolve, bool bounded);

// The id of the tree's record and, unless it is a block, of the live blocks
// below it reached through live blocks, level by level: the record and the
// blocks whose links count as its own, read from an unbounded tree (which
// holds every such block) instead of walked again in the database.
std::vector<std::string> live_block_ids(const Json& tree);

// Fills in every embed block (`embedded`: the target's id, type, title,
// revision and plain text; {missing: true}; or tooLarge) and every query
// block (`results`, or [] with `queryError`) of the tree, in place.
std::expected<void, ApiError> resolve_tree_blocks(const MemoryStore& store, DbConnection& connection, Json& tree);

}  // namespace elvast::memory
