#pragma once
#include <string>
#include <string_view>

#include "core/json.h"

namespace elvast {

// The text of a string member of a JSON object. A value that is not an
// object, an absent member and a member that is not a string all give null.
const std::string* json_text_member(const Json& value, std::string_view key);

// The member of a JSON object, or a null value when `value` is not an object
// or has no such member.
const Json& json_member(const Json& value, std::string_view key);

}  // namespace elvast
