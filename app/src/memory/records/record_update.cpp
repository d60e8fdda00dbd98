/*
 * Applies a set of content changes to one stored record. The stored row is copied, the copy takes
 * the new type and the checked fields, and a new revision is put on it before
 * `write_record_change` stores it with its event. Both rows are kept until the end, because the
 * type rules, the file release and the relinking of titles depend on what differs between them. A
 * refusal at any step ends the update with an error, and replaced files are deleted from disk only
 * after the transaction has succeeded.
 */
#include "memory/records/record_update.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "memory/links/derived_links.h"
#include "memory/records/record_blob.h"
#include "memory/records/record_write.h"
#include "memory/schema/property_values.h"
#include "memory/schema/record_data.h"
#include "memory/schema/record_fields.h"
#include "memory/schema/record_type.h"
#include "memory/store/memory_blob.h"
#include "memory/store/memory_record.h"
#include "memory/text/json_value.h"
#include "memory/views/property_schema.h"

namespace elvast::memory {
namespace {

// A key outside this list refuses the whole update, so placement (`parentId`, for example) cannot
// be changed through here.
constexpr std::array<std::string_view, 7> kChangeKeys = {"type", "title", "body", "data", "props", "tags", "blobId"};
constexpr std::array<std::string_view, 5> kDocumentTypes = {"page", "note", "prompt", "instruction", "conversation"};

bool is_document_type(std::string_view type) {
  return std::find(kDocumentTypes.begin(), kDocumentTypes.end(), type) != kDocumentTypes.end();
}

// A type can change only within its family, in either direction: page to note passes, paragraph to
// page fails, and page to folder fails because folder is not a document type.
bool may_become(std::string_view from, std::string_view to) {
  return (is_block_type(from) && is_block_type(to)) || (is_document_type(from) && is_document_type(to));
}

// Expects the record as stored, still with its old type, and the new type apart. The parent does
// not change here, but the new type may not be allowed under it, so the placement is checked
// again.
std::expected<void, ApiError> check_type_change(const MemoryStore& store, DbConnection& connection,
                                                const MemoryRecord& record, const std::string& type) {
  if (!may_become(record.type, type)) return std::unexpected(api_error(400, fmt::format("A {} cannot become a {}.", record.type, type)));
  std::optional<std::string> parent_type;
  if (record.parent_id) parent_type = TRY(require_record(store, connection, *record.parent_id)).type;
  if (!child_type_allowed(type, parent_type)) return std::unexpected(api_error(400, fmt::format("A {} cannot be placed here.", type)));
  // These three types take no children. Only live children stand in the way; ones already in the
  // trash do not.
  if ((type == "embed" || type == "query" || type == "divider") && TRY(has_live_children(connection, record.id))) {
    return std::unexpected(api_error(409, fmt::format("Move this block's children out before making it a {}.", type)));
  }
  return {};
}

// The new row's fields from the changes; fields not named keep their value.
std::expected<void, ApiError> apply_fields(const MemoryStore& store, DbConnection& connection, const Json& changes,
                                           bool type_changed, MemoryRecord& row) {
  if (const Json* title = json_member(changes, "title")) row.title = TRY(check_record_title(row.type, title));
  if (const Json* body = json_member(changes, "body")) row.body = TRY(check_record_body(*body));
  if (const Json* data = json_member(changes, "data")) {
    row.data = json_text(TRY(check_record_data(row.type, data)));
  } else if (type_changed) {
    const Json empty = Json::object();
    row.data = json_text(TRY(check_record_data(row.type, &empty)));
  }
  if (const Json* props = json_member(changes, "props")) {
    const Json checked = TRY(check_property_values(props));
    if (!is_block_type(row.type)) TRY(check_record_props(store, connection, row.parent_id, checked));
    row.props = json_text(checked);
  }
  if (const Json* tags = json_member(changes, "tags")) row.tags = json_text(Json(TRY(parse_tag_list(tags))));
  // An explicit null reaches the check as well: an image refuses it, a plain page accepts it.
  if (const Json* blob = json_member(changes, "blobId")) {
    row.blob_id = TRY(check_record_blob(store, connection, row.type, blob));
  }
  return {};
}

}  // namespace

std::expected<void, ApiError> check_sent_revision(const std::optional<std::string>& sent, std::string_view stored) {
  if (!sent || sent->empty()) return std::unexpected(api_error(428, "Read the record before changing it, and send its revision."));
  // Revisions are compared for equality only. Each update stores a fresh one, so sending the same
  // request again after it succeeded gets 412.
  if (*sent != stored) return std::unexpected(api_error(412, "This record changed. Read it again before saving."));
  return {};
}

std::expected<Json, ApiError> apply_record_update(const MemoryStore& store, DbConnection& connection,
                                                  std::string_view record_id, const Json& changes,
                                                  const std::optional<std::string>& sent_revision,
                                                  const Actor& actor,
                                                  std::vector<std::filesystem::path>& released_files) {
  // Checked before the record is read, so a wrong key answers 400 even for an unknown record. An
  // empty object passes and still produces a new revision and an event.
  if (!changes.is_object() || std::any_of(changes.items().begin(), changes.items().end(), [](const auto& item) {
        return std::find(kChangeKeys.begin(), kChangeKeys.end(), item.key()) == kChangeKeys.end();
      })) {
    return std::unexpected(api_error(400, "Change the title, text, fields, properties, tags, block type or file."));
  }
  // The trash check comes before the revision check, so a stale writer of a trashed record gets
  // 409, not 412.
  const auto stored = TRY(require_not_trashed(TRY(require_record(store, connection, record_id))));
  TRY(check_sent_revision(sent_revision, stored.revision));

  MemoryRecord row = stored;
  if (const Json* type = json_member(changes, "type")) row.type = TRY(parse_record_type(*type));
  // Sending the type the record already has is no change: the type rules are skipped and the data
  // stays.
  const bool type_changed = row.type != stored.type;
  if (type_changed) TRY(check_type_change(store, connection, stored, row.type));
  TRY(apply_fields(store, connection, changes, type_changed, row));
  row.revision = new_uuid_string();
  row.updated_at = now_timestamp();
  row.updated_by = actor_label(actor);

  Json approved = Json::array();
  for (const auto& item : changes.items()) approved.push_back(item.key());  // ascending byte order
  TRY(write_record_change(store, connection, row, "record.updated", actor, stored.revision, true,
                          Json{{"approved", std::move(approved)}}, &stored));
  // Runs after the row is written, because until then this record itself still refers to the old
  // file.
  if (stored.blob_id && row.blob_id != stored.blob_id) {
    TRY(release_unreferenced_blob(store, connection, {*stored.blob_id}, released_files));
  }
  // Other records may already mention the new title, so their links are rebuilt. Block titles are
  // left out of this.
  if (!is_block_type(row.type) && row.title != stored.title) TRY(relink_title_mentions(store, connection, row.title));
  const auto updated = TRY(require_record(store, connection, stored.id));
  return record_json(connection, updated);
}

std::expected<Json, ApiError> update_record(MemoryStore& store, std::string_view record_id, const Json& changes,
                                            const std::optional<std::string>& sent_revision, const Actor& actor) {
  std::vector<std::filesystem::path> released;
  auto updated = store.write([&](DbConnection& connection) {
    return apply_record_update(store, connection, record_id, changes, sent_revision, actor, released);
  });
  // The list is filled inside the transaction, which can still fail after a file was released.
  // Deleting here, on success only, keeps the file for a record that was rolled back to it.
  if (updated) remove_released_files(released);
  return updated;
}

}  // namespace elvast::memory
