/*
 * Works out the order key that puts a record where the caller wants it among its siblings.
 * place_position chooses two bounding keys and order_key_between makes a key between them: one
 * bound is the neighbour's own key, the other the nearest key beyond it, which sibling_position
 * reads. Without a neighbour the bounds are the largest sibling key and nothing. Nothing is
 * written here, so the key holds only as long as the siblings stay unchanged.
 */
#include "memory/store/placement.h"

#include "core/try.h"
#include "db/db_query.h"
#include "memory/text/order_key.h"

namespace elvast::memory {
namespace {

// Reads one key from the siblings. `bound` fills a fourth placeholder, so it is passed exactly
// when the SQL has one. `IS` and `IS NOT` let absent ids bind as NULL: no parent matches the top
// level, and no own id excludes nothing.
std::expected<std::optional<std::string>, ApiError> sibling_position(const MemoryStore& store,
                                                                     DbConnection& connection, std::string_view sql,
                                                                     const Placement& placement,
                                                                     std::optional<std::string_view> bound) {
  const auto read = [](const DbRow& row) { return row.optional_text(0); };
  auto rows = bound ? query_optional(connection, sql, read, store.account_id(), placement.parent_id,
                                     placement.own_id, *bound)
                    : query_optional(connection, sql, read, store.account_id(), placement.parent_id,
                                     placement.own_id);
  auto found = TRY(from_database(std::move(rows)));
  // max() over no rows gives one NULL row.
  if (!found || !*found) return std::nullopt;
  return std::move(**found);
}

}  // namespace

std::expected<MemoryRecord, ApiError> require_placement_neighbour(const MemoryStore& store, DbConnection& connection,
                                                                  const std::optional<std::string>& parent_id,
                                                                  const std::optional<std::string>& own_id,
                                                                  std::string_view neighbour_id) {
  auto neighbour = TRY(require_record(store, connection, neighbour_id));
  // Two empty parents compare equal, so top-level neighbours match. A record cannot be its own
  // neighbour, as the sibling queries leave its key out.
  if (neighbour.parent_id != parent_id || (own_id && neighbour.id == *own_id)) {
    return std::unexpected(api_error(400, "Place the record next to a record in the same place."));
  }
  return neighbour;
}

std::expected<std::string, ApiError> place_position(const MemoryStore& store, DbConnection& connection,
                                                    const Placement& placement) {
  if (!placement.after_id && !placement.before_id) {
    const auto last = TRY(sibling_position(
        store, connection,
        "SELECT max(position) FROM memory_records WHERE account_id=? AND parent_id IS ? AND id IS NOT ?", placement,
        std::nullopt));
    // An empty lower bound means there is no sibling yet. The first record gets "i" and the next
    // append, after "i", gets "r".
    return order_key_between(last.value_or(""), std::nullopt);
  }
  // With both neighbours given, the after id decides.
  const bool after = placement.after_id.has_value();
  const auto neighbour = TRY(require_placement_neighbour(store, connection, placement.parent_id, placement.own_id,
                                                         after ? *placement.after_id : *placement.before_id));
  // The nearest key on the far side of the neighbour. With keys i and r, placing after i finds r
  // and yields n; placing before i finds none, and the empty lower bound yields "9".
  const auto other = TRY(sibling_position(
      store, connection,
      after ? "SELECT position FROM memory_records WHERE account_id=? AND parent_id IS ? AND id IS NOT ? "
              "AND position>? ORDER BY position LIMIT 1"
            : "SELECT position FROM memory_records WHERE account_id=? AND parent_id IS ? AND id IS NOT ? "
              "AND position<? ORDER BY position DESC LIMIT 1",
      placement, neighbour.position));
  if (after) return order_key_between(neighbour.position, other ? std::optional<std::string_view>(*other) : std::nullopt);
  return order_key_between(other.value_or(""), neighbour.position);
}

}  // namespace elvast::memory
