#include "core/json_member.h"

namespace elvast {

const std::string* json_text_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

const Json& json_member(const Json& value, std::string_view key) {
  static const Json absent;
  if (!value.is_object()) return absent;
  auto found = value.find(key);
  return found == value.end() ? absent : *found;
}

}  // namespace elvast
