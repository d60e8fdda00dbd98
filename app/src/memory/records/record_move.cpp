#include "memory/records/record_move.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "memory/records/record_limits.h"
#include "memory/records/record_update.h"
#include "memory/records/record_write.h"
#include "memory/schema/record_fields.h"
#include "memory/schema/record_type.h"
#include "memory/store/memory_record.h"
#include "memory/store/placement.h"
#include "memory/store/record_snapshot.h"
#include "memory/store/store_queries.h"

namespace elvast::memory {
namespace {

constexpr std::array<std::string_view, 3> kMoveKeys = {"parentId", "afterId", "beforeId"};

// The ids above the parent, nearest first, at most one past the deepest
// nesting; a missing row ends the chain after its id. One statement serves
// both rules that look up: where the parent stands, and that the moved
// record is not among its ancestors.
std::expected<std::vector<std::string>, ApiError> ancestor_ids(DbConnection& connection, const MemoryRecord& parent) {
  if (!parent.parent_id) return std::vector<std::string>{};
  static const std::string kSql = fmt::format(
      "WITH RECURSIVE up(id,d) AS (SELECT ?,1 UNION ALL SELECT r.parent_id,d+1 FROM memory_records r JOIN up ON "
      "r.id=up.id WHERE r.parent_id IS NOT NULL AND d<{}) SELECT id FROM up ORDER BY d",
      kMaxNesting + 1);
  return from_database(query_text_column(connection, kSql, *parent.parent_id));
}

// The parent's depth (its ancestors counted), refusing a parent that is the
// moved record or lies below it.
std::expected<int, ApiError> depth_outside_moved(DbConnection& connection, const MemoryRecord& parent,
                                                 const std::string& moved_id) {
  const auto ancestors = TRY(ancestor_ids(connection, parent));
  if (parent.id == moved_id || std::find(ancestors.begin(), ancestors.end(), moved_id) != ancestors.end()) {
    return std::unexpected(api_error(409, "A record cannot move inside itself."));
  }
  return static_cast<int>(ancestors.size());
}

struct TargetParent {
  std::optional<MemoryRecord> row;  // none: the top level
  int depth = 0;                    // the parent's ancestors
};

// The target parent, checked for the record's type and for lying outside it.
std::expected<TargetParent, ApiError> target_parent(const MemoryStore& store, DbConnection& connection,
                                                   const MemoryRecord& record, const Json& request) {
  std::optional<std::string> parent_id = record.parent_id;
  if (const Json* given = json_member(request, "parentId")) {
    parent_id = given->is_null() ? std::nullopt
                                 : std::optional<std::string>(given->is_string() ? given->get<std::string>() : "");
  }
  if (!parent_id) {
    if (!child_type_allowed(record.type, std::nullopt)) {
      return std::unexpected(api_error(400, fmt::format("A {} cannot be placed at the top of Memory.", record.type)));
    }
    return TargetParent{};
  }
  auto parent = TRY(require_not_trashed(TRY(require_record(store, connection, *parent_id))));
  if (!child_type_allowed(record.type, parent.type)) {
    return std::unexpected(api_error(400, fmt::format("A {} cannot be placed inside a {}.", record.type, parent.type)));
  }
  const int depth = TRY(depth_outside_moved(connection, parent, record.id));
  return TargetParent{std::move(parent), depth};
}

}  // namespace

std::expected<std::int64_t, ApiError> stored_subtree_height(DbConnection& connection, std::string_view record_id) {
  // Most records that move are leaves, blocks above all: one probe of the
  // parent index answers for them without the walk and its queue.
  if (!TRY(has_child_rows(connection, record_id))) return 0;
  return query_integer(connection,
                       "WITH RECURSIVE sub(id,d) AS (SELECT ?,0 UNION ALL SELECT r.id,d+1 FROM memory_records r JOIN "
                       "sub ON r.parent_id=sub.id WHERE d<40) SELECT coalesce(max(d),0) FROM sub",
                       record_id);
}

std::expected<Json, ApiError> move_record(MemoryStore& store, std::string_view record_id, const Json& request,
                                          const std::optional<std::string>& sent_revision, const Actor& actor) {
  if (!request.is_object() || std::any_of(request.items().begin(), request.items().end(), [](const auto& item) {
        return std::find(kMoveKeys.begin(), kMoveKeys.end(), item.key()) == kMoveKeys.end();
      })) {
    return std::unexpected(api_error(400, "Choose a parent and a place: after or before a sibling."));
  }
  return store.write([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto record = TRY(require_not_trashed(TRY(require_record(store, connection, record_id))));
    TRY(check_sent_revision(sent_revision, record.revision));
    const auto [parent, depth] = TRY(target_parent(store, connection, record, request));
    const auto height = TRY(stored_subtree_height(connection, record.id));
    if (parent && depth + height + 1 >= kMaxNesting) {
      return std::unexpected(api_error(400, "Records can be nested at most 32 levels deep."));
    }
    const std::optional<std::string> parent_id = parent ? std::optional<std::string>(parent->id) : std::nullopt;
    MemoryRecord moved = record;
    moved.parent_id = parent_id;
    moved.position = TRY(place_position(store, connection,
                                        Placement{parent_id, json_text_copy(request, "afterId"),
                                                  json_text_copy(request, "beforeId"), record.id}));
    moved.revision = new_uuid_string();
    moved.updated_at = now_timestamp();
    moved.updated_by = actor_label(actor);
    // Set member by member: a value built from lists of pairs copies each
    // pair, and the inner list again into the outer one.
    Json extra;
    Json& from = extra["from"];
    from["parentId"] = json_or_null(record.parent_id);
    from["position"] = record.position;
    TRY(write_record_change(store, connection, moved, "record.moved", actor, record.revision, false,
                            std::move(extra), &record));
    TRY(check_page_size(store, connection, parent));
    // The row now holds exactly what `moved` does: nothing else writes it.
    return record_json(connection, std::move(moved));
  });
}

}  // namespace elvast::memory
