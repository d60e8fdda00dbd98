/*
 * Turns one JSON description into a record and, through its nested children, a whole tree of them.
 * create_record opens the write transaction, insert_new_record checks the allowances around the
 * insert, and insert_record_tree checks and writes one record, then hands its children to
 * insert_children, which calls it back for each. One counter is shared by these calls, so the
 * limit holds for the tree rather than per level. Rows are written as the walk goes on, so an
 * error found deep in the tree relies on the surrounding transaction to undo the earlier ones.
 */
#include "memory/records/record_create.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "memory/links/derived_links.h"
#include "memory/reads/record_tree.h"
#include "memory/records/record_blob.h"
#include "memory/records/record_limits.h"
#include "memory/records/record_write.h"
#include "memory/schema/property_values.h"
#include "memory/schema/record_data.h"
#include "memory/schema/record_fields.h"
#include "memory/schema/record_type.h"
#include "memory/store/placement.h"
#include "memory/text/json_value.h"
#include "memory/text/order_key.h"
#include "memory/views/property_schema.h"

namespace elvast::memory {
namespace {

constexpr std::string_view kDescribeARecord =
    "Provide a record: type, title, text, fields, properties, tags, a place and optional children.";

// Keys a description may hold; one that is not listed refuses the whole request, so a misspelt
// field is not dropped in silence. A new key has to be added here, with the array size raised to
// match.
constexpr std::array<std::string_view, 12> kDescriptionKeys = {
    "type", "title", "body", "data", "props", "tags", "parentId", "afterId", "beforeId", "id", "blobId", "children"};

std::expected<std::optional<MemoryRecord>, ApiError> tree_parent(const MemoryStore& store, DbConnection& connection,
                                                                 const Json& description, const TreePlace& place) {
  // A child takes the parent row handed down by the recursion; a parentId in its own description
  // is not read.
  if (place.parent) {
    if (place.parent->deleted_at) return std::unexpected(api_error(409, "This record is in the trash. Restore it first."));
    return *place.parent;
  }
  const auto parent_id = json_text_copy(description, "parentId");
  if (!parent_id) return std::nullopt;
  return TRY(require_not_trashed(TRY(require_record(store, connection, *parent_id))));
}

std::expected<void, ApiError> check_place(DbConnection& connection, std::string_view type,
                                          const std::optional<MemoryRecord>& parent) {
  if (!child_type_allowed(type, parent ? std::optional<std::string_view>(parent->type) : std::nullopt)) {
    return std::unexpected(api_error(400, parent ? fmt::format("A {} cannot be placed inside a {}.", type, parent->type)
                               : fmt::format("A {} cannot be placed at the top of Memory.", type)));
  }
  // record_depth counts the ancestors of the parent. A parent with 30 of them sits at level 31, so
  // the new record lands on level 32 and passes; with 31 ancestors, 31 > 30 refuses it.
  if (parent && TRY(record_depth(connection, *parent)) > kMaxNesting - 2) {
    return std::unexpected(api_error(400, "Records can be nested at most 32 levels deep."));
  }
  return {};
}

std::expected<std::string, ApiError> new_record_id(DbConnection& connection, const Json& description) {
  const Json* chosen = json_member(description, "id");
  if (!chosen) return new_uuid_string();
  // An id that is present but null is refused here too; only a missing key gets a random UUID. The
  // type test must come first, because get_ref throws on a value that is not a string.
  if (!chosen->is_string() || !is_uuid_text(chosen->get_ref<const std::string&>())) {
    return std::unexpected(api_error(400, "Use a UUID for a chosen record ID."));
  }
  if (TRY(record_id_exists(connection, chosen->get_ref<const std::string&>()))) {
    return std::unexpected(api_error(409, "That record ID is already in use."));
  }
  return chosen->get<std::string>();
}

std::expected<void, ApiError> insert_children(const MemoryStore& store, DbConnection& connection,
                                              const Json& description, const Actor& actor, const MemoryRecord& parent,
                                              std::int64_t& counter) {
  const Json* children = json_member(description, "children");
  if (!children) return {};
  if (!children->is_array()) return std::unexpected(api_error(400, "Children are a list of records."));
  // The keys are made for the whole list at once, so the children keep the order of the array
  // without a placement lookup for each: three children get 1i, 2i and 3i.
  const auto keys = spaced_order_keys(children->size(), "");
  for (std::size_t i = 0; i < children->size(); ++i) {
    TRY(insert_record_tree(store, connection, (*children)[i], actor, TreePlace{&parent, keys[i]}, counter));
  }
  return {};
}

}  // namespace

std::expected<RecordFields, ApiError> read_record_fields(std::string_view type, const Json& description) {
  RecordFields fields;
  fields.title = TRY(check_record_title(type, json_member(description, "title")));
  // A missing body stays an empty string, while a null one goes to check_record_body and is
  // refused.
  if (const Json* body = json_member(description, "body")) fields.body = TRY(check_record_body(*body));
  fields.data = json_text(TRY(check_record_data(type, json_member(description, "data"))));
  fields.props = json_text(TRY(check_property_values(json_member(description, "props"))));
  fields.tags = json_text(Json(TRY(parse_tag_list(json_member(description, "tags")))));
  return fields;
}

std::expected<MemoryRecord, ApiError> insert_record_tree(const MemoryStore& store, DbConnection& connection,
                                                         const Json& description, const Actor& actor,
                                                         const TreePlace& place, std::int64_t& counter) {
  if (!description.is_object() || std::any_of(description.items().begin(), description.items().end(), [](const auto& i) {
        return std::find(kDescriptionKeys.begin(), kDescriptionKeys.end(), i.key()) == kDescriptionKeys.end();
      })) {
    return std::unexpected(api_error(400, kDescribeARecord));
  }
  // A place of the wrong type (a number, a list) would quietly put the record
  // at the top or at the end; null still means "none". Only the top record
  // of a tree reads its place, so only there is it checked.
  const auto misplaced = [&](const char* key) {
    const Json* given = json_member(description, key);
    return given && !given->is_null() && !given->is_string();
  };
  // A child comes from insert_children with both a parent and a position, so neither half applies
  // to it and a stray afterId there is ignored.
  if ((!place.parent && misplaced("parentId")) || (!place.position && (misplaced("afterId") || misplaced("beforeId")))) {
    return std::unexpected(api_error(400, kDescribeARecord));
  }
  const Json* type_value = json_member(description, "type");
  const std::string type = type_value ? TRY(parse_record_type(*type_value)) : std::string("note");
  const auto parent = TRY(tree_parent(store, connection, description, place));
  TRY(check_place(connection, type, parent));
  // Counted before the row is written: the 5000th record passes and the 5001st ends the creation.
  if (++counter > kMaxRecordsPerCreation) return std::unexpected(api_error(413, "Create at most 5000 records at once."));

  MemoryRecord record;
  record.id = TRY(new_record_id(connection, description));
  record.type = type;
  record.created_at = record.updated_at = now_timestamp();
  record.created_by = record.updated_by = actor_label(actor);
  RecordFields fields = TRY(read_record_fields(type, description));
  const std::optional<std::string> parent_id = parent ? std::optional<std::string>(parent->id) : std::nullopt;
  // Blocks are exempt from the parent's property schema, and empty props have nothing to check.
  // This has to run before fields.props is moved into the record below.
  if (!is_block_type(type) && fields.props != "{}") {
    TRY(check_record_props(store, connection, parent_id, parse_json_or_null(fields.props)));
  }
  record.position = place.position
                        ? *place.position
                        : TRY(place_position(store, connection,
                                             Placement{parent_id, json_text_copy(description, "afterId"),
                                                       json_text_copy(description, "beforeId"), std::nullopt}));
  record.blob_id = TRY(check_record_blob(store, connection, type, json_member(description, "blobId")));
  record.title = std::move(fields.title);
  record.body = std::move(fields.body);
  record.data = std::move(fields.data);
  record.props = std::move(fields.props);
  record.tags = std::move(fields.tags);
  record.parent_id = parent_id;
  record.revision = new_uuid_string();
  // The record goes in before its children, since they carry its id as their parent. No base
  // revision is passed, as a new record follows on from nothing.
  TRY(write_record_change(store, connection, record, "record.created", actor, std::nullopt, true, Json::object()));
  TRY(insert_children(store, connection, description, actor, record, counter));
  return record;
}

std::expected<Json, ApiError> insert_new_record(const MemoryStore& store, DbConnection& connection,
                                                const Json& description, const Actor& actor) {
  // Refuses a full account before any work starts; how many records the tree holds is not known
  // yet.
  TRY(check_record_quota(store, connection, 1));
  std::int64_t counter = 0;
  const auto inserted = TRY(insert_record_tree(store, connection, description, actor, TreePlace{}, counter));
  // With the rows in place, asking for 0 more tests the real total. At 199999 records a page with
  // one paragraph passes the first check, reaches 200001 and is refused here.
  TRY(check_record_quota(store, connection, 0));
  if (inserted.parent_id) {
    const auto parent = TRY(require_record(store, connection, *inserted.parent_id));
    TRY(check_page_size(store, connection, parent));
  }
  if (!is_block_type(inserted.type)) TRY(relink_title_mentions(store, connection, inserted.title));
  const auto stored = TRY(require_record(store, connection, inserted.id));
  return open_record(store, connection, stored, true, false);
}

std::expected<Json, ApiError> create_record(MemoryStore& store, const Json& description, const Actor& actor) {
  return store.write(
      [&](DbConnection& connection) { return insert_new_record(store, connection, description, actor); });
}

}  // namespace elvast::memory
