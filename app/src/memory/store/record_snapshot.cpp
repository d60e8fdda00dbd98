#include "memory/store/record_snapshot.h"

#include <algorithm>

#include "core/json_member.h"
#include "core/json_reader.h"
#include "memory/text/json_value.h"

namespace elvast::memory {

const Json& key_or_null(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  const auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

Json record_snapshot_json(const MemoryRecord& record) {
  // Filled in place and in key order, as record_json is: every write builds
  // one, and an object from a list of pairs copies each pair (the body
  // among them) before placing it.
  Json::object_t json;
  const auto put = [&json](const char* key, Json value) { json.emplace_hint(json.end(), key, std::move(value)); };
  put("blobId", json_or_null(record.blob_id));
  put("body", record.body);
  put("data", parse_json_or_null(record.data));
  put("deletedAt", json_or_null(record.deleted_at));
  put("parentId", json_or_null(record.parent_id));
  put("position", record.position);
  put("props", parse_json_or_null(record.props));
  put("tags", parse_json_or_null(record.tags));
  put("title", record.title);
  put("type", record.type);
  return Json(std::move(json));
}

std::vector<std::string> string_list_or_empty(std::string_view text) {
  auto value = read_json(text);
  if (!value || !value->is_array()) return {};
  if (!std::all_of(value->begin(), value->end(), [](const Json& element) { return element.is_string(); })) return {};
  return value->get<std::vector<std::string>>();
}

Json json_object_or_empty(std::string_view text) { return read_json(text).value_or(Json::object()); }

}  // namespace elvast::memory
