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
  return Json{
      {"blobId", json_or_null(record.blob_id)},
      {"body", record.body},
      {"data", parse_json_or_null(record.data)},
      {"deletedAt", json_or_null(record.deleted_at)},
      {"parentId", json_or_null(record.parent_id)},
      {"position", record.position},
      {"props", parse_json_or_null(record.props)},
      {"tags", parse_json_or_null(record.tags)},
      {"title", record.title},
      {"type", record.type},
  };
}

std::vector<std::string> string_list_or_empty(std::string_view text) {
  auto value = read_json(text);
  if (!value || !value->is_array()) return {};
  if (!std::all_of(value->begin(), value->end(), [](const Json& element) { return element.is_string(); })) return {};
  return value->get<std::vector<std::string>>();
}

Json json_object_or_empty(std::string_view text) { return read_json(text).value_or(Json::object()); }

}  // namespace elvast::memory
