/*
 * Copies a record and what hung below it as they stood at a chosen event, under new ids.
 * fork_record_at rebuilds the past states with states_at and links them into a tree with
 * children_of, but takes the place from the present: the parent as it is now. A stack then walks
 * the past tree and copy_one writes one record per step, parents first, so that a child can carry
 * the new id of its parent. The account and page allowances are tested after the rows are written,
 * so a refusal relies on the caller's transaction to undo them.
 */
#include "memory/records/record_fork.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "memory/reads/record_tree.h"
#include "memory/records/record_limits.h"
#include "memory/records/record_write.h"
#include "memory/schema/record_fields.h"
#include "memory/schema/record_type.h"
#include "memory/store/memory_blob.h"
#include "memory/store/memory_record.h"
#include "memory/store/placement.h"
#include "memory/store/provenance.h"
#include "memory/store/record_history.h"
#include "memory/store/record_snapshot.h"
#include "memory/store/store_queries.h"
#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

using StateMap = std::map<std::string, Json>;
using ChildrenMap = std::map<std::string, std::vector<std::pair<std::string, const Json*>>>;

std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

bool is_live_state(const Json& state) {
  // Trashed and purged records stay out of the live map. What hung below them is then out of reach
  // of the walk, even if its own state is live.
  return state.is_object() && key_or_null(state, "type").is_string() && key_or_null(state, "deletedAt").is_null() &&
         key_or_null(state, "purged") != Json(true);
}

// forked_was_trashed only picks the message when the forked record is not in live: in the trash
// then, or not there at all.
struct PointStates {
  StateMap live;
  bool forked_was_trashed = false;
};

std::expected<PointStates, ApiError> states_at(const MemoryStore& store, DbConnection& connection,
                                               const std::string& forked_id, std::int64_t point) {
  // Covers the whole account, not just the subtree: which records were below the forked one at
  // that point can be read only from their past parentId.
  const auto records = TRY(from_database(query_text_column(
      connection,
      "SELECT record_id,max(seq) FROM memory_events WHERE account_id=? AND seq<=? AND record_id IS NOT NULL AND "
      "kind LIKE 'record.%' GROUP BY record_id",
      store.account_id(), point)));
  PointStates states;
  for (const auto& id : records) {
    Json version = TRY(record_version_at(store, connection, id, point));
    Json state = std::move(version["state"]);
    if (id == forked_id) states.forked_was_trashed = !key_or_null(state, "deletedAt").is_null();
    if (is_live_state(state)) states.live.emplace(id, std::move(state));
  }
  return states;
}

// The lists point into the states map, so that map must outlive them and keep its entries.
// std::map does not move its entries, which keeps the pointers valid.
ChildrenMap children_of(const StateMap& states) {
  ChildrenMap children;
  for (const auto& [id, state] : states) {
    const Json parent = key_or_null(state, "parentId");
    if (parent.is_string()) children[parent.get<std::string>()].emplace_back(id, &state);
  }
  for (auto& [parent, list] : children) {
    // Records without a text position come first and the rest follow in the order of their keys:
    // none, 1i, 2i. Equal ones stay in order of id, because the map they were read from is sorted
    // by id.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      const Json pa = key_or_null(*a.second, "position"), pb = key_or_null(*b.second, "position");
      if (!pa.is_string() || !pb.is_string()) return !pa.is_string() && pb.is_string();
      return pa.get_ref<const std::string&>() < pb.get_ref<const std::string&>();
    });
  }
  return children;
}

std::int64_t subtree_height(const ChildrenMap& children, const std::string& id, std::int64_t depth = 0) {
  // Stops the recursion on a chain deeper than the limit, or on parent links that form a loop,
  // with a number large enough for check_fork_place to refuse it under a parent.
  if (depth > kMaxNesting) return depth;
  const auto found = children.find(id);
  if (found == children.end()) return 0;
  std::int64_t highest = 0;
  for (const auto& [child, state] : found->second) {
    highest = std::max(highest, subtree_height(children, child, depth + 1) + 1);
  }
  return highest;
}

std::string fork_title(const Json& state) { return text_or_empty(key_or_null(state, "title")) + " (fork)"; }

// One copy still to be made: source is the old id, parent the new id of the copy it goes under,
// and state points into the live map.
struct Work {
  std::string source;
  std::optional<std::string> parent;
  const Json* state;
  std::string position;
};

// Shared by the copies of one fork, which so get the same point and timestamp. It holds references
// to arguments and locals of fork_record_at and must not outlive that call.
struct ForkContext {
  const MemoryStore& store;
  DbConnection& connection;
  const Actor& actor;
  const std::string& forked_id;
  const std::optional<std::string>& title;
  std::int64_t point;
  std::string now;
};

std::expected<std::string, ApiError> copy_one(ForkContext& fork, const Work& work) {
  const Json& state = *work.state;
  std::optional<std::string> blob_id;
  // An old state can name a file that has since gone. One missing file anywhere in the subtree
  // refuses the whole fork.
  if (const Json blob = key_or_null(state, "blobId"); blob.is_string()) {
    blob_id = TRY(from_database(find_ready_blob(fork.connection, blob.get<std::string>(), fork.store.account_id())));
    if (!blob_id) return std::unexpected(api_error(409, "A file in this version is no longer stored."));
  }
  MemoryRecord copy;
  copy.type = key_or_null(state, "type").is_string() ? state["type"].get<std::string>() : "note";
  // Only the record the fork was asked for gets a new title, say Plan (fork); those below keep
  // theirs. A forked block keeps its title too, even when the caller passes one.
  if (work.source == fork.forked_id && !is_block_type(copy.type)) {
    const Json title = fork.title ? Json(*fork.title) : Json(fork_title(state));
    copy.title = TRY(check_record_title(copy.type, &title));
  } else {
    copy.title = text_or_empty(key_or_null(state, "title"));
  }
  copy.id = new_uuid_string();
  copy.body = text_or_empty(key_or_null(state, "body"));
  copy.data = json_text(key_or_null(state, "data"));
  copy.props = json_text(key_or_null(state, "props"));
  copy.tags = json_text(key_or_null(state, "tags"));
  copy.parent_id = work.parent;
  copy.position = work.position;
  copy.blob_id = blob_id;
  copy.revision = new_uuid_string();
  copy.created_at = copy.updated_at = fork.now;
  copy.created_by = copy.updated_by = actor_label(fork.actor);
  copy.forked_from = work.source;
  copy.forked_at = fork.point;
  // Provenance is read as of the same point as the content, and goes into the event beside the
  // source id and seq.
  const auto source = TRY(read_record_provenance(fork.store, fork.connection, work.source, fork.point));
  const Json from = {{"id", work.source}, {"seq", fork.point}};
  TRY(write_record_change(fork.store, fork.connection, copy, "record.forked", fork.actor, std::nullopt, true,
                          Json{{"from", from}, {"provenance", source.provenance}}));
  return copy.id;
}

// Where the copy goes: beside the record under its live parent, else the top.
std::expected<std::optional<MemoryRecord>, ApiError> fork_parent(const MemoryStore& store, DbConnection& connection,
                                                                 const MemoryRecord& record) {
  if (!record.parent_id) return std::nullopt;
  // A missing parent comes back as an empty result instead of an error, so it sends the copy to
  // the top rather than failing the fork.
  auto parent = TRY(select_record(store, connection, *record.parent_id));
  if (!parent || parent->deleted_at) return std::nullopt;
  return parent;
}

std::expected<void, ApiError> check_fork_place(DbConnection& connection, const std::string& type,
                                               const std::optional<MemoryRecord>& parent, std::int64_t height) {
  if (!parent) {
    if (!child_type_allowed(type, std::nullopt)) {
      return std::unexpected(api_error(409, "Restore the page this block belongs to before forking it."));
    }
    return {};
  }
  if (!child_type_allowed(type, parent->type)) {
    return std::unexpected(api_error(409, "This version cannot be placed beside the record here. Move the record to a compatible place "
                        "before forking it."));
  }
  // The deepest copy sits height + 1 levels below the parent. Under a parent with 30 ancestors a
  // single record gives 30 + 0 + 1 = 31 and fits; with one level of children it gives 32 and is
  // refused.
  if (TRY(record_depth(connection, *parent)) + height + 1 >= kMaxNesting) {
    return std::unexpected(api_error(400, "Records can be nested at most 32 levels deep."));
  }
  return {};
}

}  // namespace

std::expected<Json, ApiError> fork_record_at(const MemoryStore& store, DbConnection& connection,
                                             std::string_view record_id, std::optional<std::int64_t> seq,
                                             const std::optional<std::string>& title, const Actor& actor) {
  const auto record = TRY(require_record(store, connection, record_id));
  if (record.type == "folder") return std::unexpected(api_error(400, "Fork a page, note or block; folders hold separate records."));
  // The range is that of the whole account's events, so the point may be an event of another
  // record. With no events newest is 0, and the default point of 0 is refused as well.
  const auto newest = TRY(query_integer(connection, "SELECT coalesce(max(seq),0) FROM memory_events WHERE account_id=?",
                                        store.account_id()));
  const std::int64_t point = seq.value_or(newest);
  if (point < 1 || point > newest) return std::unexpected(api_error(400, "Fork from a point in this record\u2019s history."));
  const auto states = TRY(states_at(store, connection, record.id, point));
  const auto forked = states.live.find(record.id);
  if (forked == states.live.end()) {
    return std::unexpected(api_error(409, states.forked_was_trashed ? "This record was in the trash at that point."
                                                  : "This record did not exist at that point."));
  }
  const ChildrenMap children = children_of(states.live);
  const auto parent = TRY(fork_parent(store, connection, record));
  const std::string type = text_or_empty(key_or_null(forked->second, "type"));
  TRY(check_fork_place(connection, type, parent, subtree_height(children, record.id)));

  ForkContext fork{store, connection, actor, record.id, title, point, now_timestamp()};
  const std::optional<std::string> parent_id = parent ? std::optional<std::string>(parent->id) : std::nullopt;
  // False when the record's parent is gone and the copy goes to the top. The record is no sibling
  // there, so it cannot serve as the afterId.
  const bool beside = record.parent_id == parent_id;
  const auto position = TRY(place_position(
      store, connection,
      Placement{parent_id, beside ? std::optional<std::string>(record.id) : std::nullopt, std::nullopt, std::nullopt}));

  std::vector<Work> stack = {Work{record.id, parent_id, &forked->second, position}};
  std::string copy_id;
  std::int64_t copied = 0;
  while (!stack.empty()) {
    const Work work = std::move(stack.back());
    stack.pop_back();
    if (++copied > kMaxForkRecords) return std::unexpected(api_error(413, "This record is too large to fork at once."));
    const std::string new_id = TRY(copy_one(fork, work));
    if (work.source == record.id) copy_id = new_id;
    if (const auto below = children.find(work.source); below != children.end()) {
      // Pushed in reverse so that the first child is popped first: for A, B, C the stack gets C,
      // B, A, and A is copied with all below it before B. The old positions can be reused, as the
      // new parent holds only these copies.
      for (auto child = below->second.rbegin(); child != below->second.rend(); ++child) {
        stack.push_back(Work{child->first, new_id, child->second, text_or_empty(key_or_null(*child->second, "position"))});
      }
    }
  }
  TRY(check_record_quota(store, connection, 0));
  TRY(check_page_size(store, connection, parent));
  const auto copy = TRY(require_record(store, connection, copy_id));
  return open_record(store, connection, copy, true, false);
}

std::expected<Json, ApiError> fork_record(MemoryStore& store, std::string_view record_id,
                                          std::optional<std::int64_t> seq, const std::optional<std::string>& title,
                                          const Actor& actor) {
  return store.write(
      [&](DbConnection& connection) { return fork_record_at(store, connection, record_id, seq, title, actor); });
}

}  // namespace elvast::memory
