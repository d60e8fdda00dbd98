#include "chat/store/tables/chat_json.h"

#include "core/json_reader.h"

namespace elvast::chat {

Json parse_json_or(std::string_view text, Json fallback) {
  auto value = read_json(text);
  if (!value) return fallback;
  return std::move(*value);
}

const Json& member_or_null(const Json& value, std::string_view key) {
  static const Json null_value;
  if (!value.is_object()) return null_value;
  auto found = value.find(key);
  return found == value.end() ? null_value : *found;
}

}  // namespace elvast::chat
