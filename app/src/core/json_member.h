#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace elvast {

// The text of a string member of a JSON object. A value that is not an
// object, an absent member and a member that is not a string all give null.
const std::string* json_text_member(const Json& value, std::string_view key);
// The text of a string value; "" for any other value.
std::string json_string_or_empty(const Json& value);
// A copy of the text of a string member, or none.
std::optional<std::string> json_text_copy(const Json& value, std::string_view key);

// The member of a JSON object, or nullptr when `value` is not an object or
// has no such member.
const Json* json_find_member(const Json& value, std::string_view key);

// The member of a JSON object, or a null value when `value` is not an object
// or has no such member.
const Json& json_member(const Json& value, std::string_view key);

// The value of an optional field as it is written out: null when absent.
template <class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace elvast
