/*
 * Looks up members of a JSON value without throwing on the wrong type: a lookup first checks for
 * an object, then searches it. Pointers and references to a found member lead into the caller's
 * value, which must outlive them; json_text_copy is for text that has to last longer.
 */
#include "core/json_member.h"

namespace elvast {

const std::string* json_text_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

std::string json_string_or_empty(const Json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<std::string> json_text_copy(const Json& value, std::string_view key) {
  const std::string* text = json_text_member(value, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

const Json* json_find_member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

const Json& json_member(const Json& value, std::string_view key) {
  // Static, so that the reference stays valid after the return; all misses share this one null.
  static const Json absent;
  if (!value.is_object()) return absent;
  auto found = value.find(key);
  return found == value.end() ? absent : *found;
}

}  // namespace elvast
