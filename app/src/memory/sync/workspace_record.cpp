/*
 * Turns loosely typed JSON into WorkspaceRecord values and answers the questions of order and
 * equality asked about them. Reading replaces missing or mistyped members with defaults, so the
 * later functions can compare fields without checking types again. The sibling searches scan the
 * whole map, which has no order of its own, and take their order from positions alone or from
 * positions and ids.
 */
#include "memory/sync/workspace_record.h"

#include <algorithm>

#include "core/json_member.h"

namespace elvast::memory {
namespace {

std::string text_or_empty(const Json& value, std::string_view key) {
  const std::string* text = json_text_member(value, key);
  return text ? *text : std::string();
}

// The type check comes in as a pointer to a Json member function, so one helper serves objects and
// arrays. A text under "tags", for example, gives the fallback array.
Json typed_member(const Json& value, std::string_view key, bool (Json::*is_type)() const noexcept, Json fallback) {
  const Json& member = json_member(value, key);
  return (member.*is_type)() ? member : fallback;
}

}  // namespace

// A value that is not an object still yields a record with the caller's parent and depth, but with
// an empty id.
WorkspaceRecord read_workspace_record(const Json& value, std::optional<std::string> parent_id, std::uint64_t depth) {
  WorkspaceRecord record;
  record.parent_id = std::move(parent_id);
  record.depth = depth;
  if (!value.is_object()) return record;
  record.id = text_or_empty(value, "id");
  // Assigned only when the text is there, so the struct's default "note" survives; text_or_empty
  // would replace it with an empty type.
  if (const std::string* type = json_text_member(value, "type")) record.type = *type;
  record.title = text_or_empty(value, "title");
  record.body = text_or_empty(value, "body");
  record.position = text_or_empty(value, "position");
  record.revision = text_or_empty(value, "revision");
  record.data = typed_member(value, "data", &Json::is_object, Json::object());
  record.props = typed_member(value, "props", &Json::is_object, Json::object());
  record.tags = typed_member(value, "tags", &Json::is_array, Json::array());
  if (const Json& blob = json_member(value, "blob"); blob.is_object()) record.blob = blob;
  return record;
}

Json workspace_record_body(const WorkspaceRecord& record) {
  // These are the same six fields that same_content compares; id, position, revision, parent and
  // blob stay out.
  return Json{{"type", record.type}, {"title", record.title}, {"body", record.body},
              {"data", record.data}, {"props", record.props}, {"tags", record.tags}};
}

bool syncs_before(const WorkspaceRecord& a, const WorkspaceRecord& b) {
  if (a.depth != b.depth) return a.depth < b.depth;
  return a.position < b.position;
}

std::optional<std::string> preceding_sibling_id(const WorkspaceRecord& record, const WorkspaceRecords& records) {
  const WorkspaceRecord* best = nullptr;
  for (const auto& [id, candidate] : records) {
    // Two absent parents compare equal, so records directly under the synced root are siblings of
    // one another.
    if (candidate.id == record.id || candidate.parent_id != record.parent_id) continue;
    if (!(candidate.position < record.position)) continue;
    // For a record at "m" with siblings at "c", "h" and "t", "t" is skipped above and "h" replaces
    // or outlasts "c". A sibling at exactly "m" counts as neither preceding nor following.
    if (!best || !(candidate.position < best->position)) best = &candidate;
  }
  if (!best) return std::nullopt;
  return best->id;
}

std::vector<std::string> following_sibling_ids(const WorkspaceRecord& record, const WorkspaceRecords& records) {
  // Pointers into the map avoid copying whole records; they hold because the map is not changed
  // here.
  std::vector<const WorkspaceRecord*> above;
  for (const auto& [id, candidate] : records) {
    if (candidate.id == record.id || candidate.parent_id != record.parent_id) continue;
    if (record.position < candidate.position) above.push_back(&candidate);
  }
  // The id settles equal positions, so the result does not depend on the map's iteration order.
  std::sort(above.begin(), above.end(), [](const WorkspaceRecord* a, const WorkspaceRecord* b) {
    return a->position < b->position || (a->position == b->position && a->id < b->id);
  });
  std::vector<std::string> ids;
  for (const WorkspaceRecord* sibling : above) ids.push_back(sibling->id);
  return ids;
}

bool same_content(const WorkspaceRecord& a, const WorkspaceRecord& b) {
  return a.type == b.type && a.title == b.title && a.body == b.body && a.data == b.data && a.props == b.props &&
         a.tags == b.tags;
}

bool is_file_record_type(std::string_view type) { return type == "file" || type == "image" || type == "video"; }

std::optional<std::string> blob_text(const WorkspaceRecord& record, std::string_view key) {
  if (!record.blob) return std::nullopt;
  const std::string* text = json_text_member(*record.blob, key);
  if (!text) return std::nullopt;
  return *text;
}

}  // namespace elvast::memory
