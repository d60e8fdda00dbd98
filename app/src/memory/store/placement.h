#pragma once
// Placing a record among its siblings: the order key between the wanted
// neighbours, read inside the caller's write transaction so they cannot
// change before the key is written.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "db/db_connection.h"
#include "memory/store/memory_record.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

struct Placement {
  std::optional<std::string> parent_id;  // none: the top level
  std::optional<std::string> after_id;   // decides when both neighbours are given
  std::optional<std::string> before_id;
  std::optional<std::string> own_id;     // the record being moved; none for a new one
};

// The order key for the wanted place: right after `after_id`, right before
// `before_id`, or after the last sibling. Trashed siblings keep their keys and
// count as neighbours.
std::expected<std::string, ApiError> place_position(const MemoryStore& store, DbConnection& connection,
                                                    const Placement& placement);

// The neighbour's row: 404 when it is no record of the account, 400 "Place
// the record next to a record in the same place." when it has another parent
// or is the record being placed.
std::expected<MemoryRecord, ApiError> require_placement_neighbour(const MemoryStore& store, DbConnection& connection,
                                                                  const std::optional<std::string>& parent_id,
                                                                  const std::optional<std::string>& own_id,
                                                                  std::string_view neighbour_id);

}  // namespace elvast::memory
