#pragma once
// The fields of a Devices API request body and the small checks of what
// the person gives in them.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::devices {

// A short display name: absent (null pointer) or null gives the default; a
// text is trimmed and must hold 1 to 60 characters and no control character
// (400 "Give this <word> short name of up to 60 characters."); any other value
// is 400 "Give this <word> a short name.".
std::expected<std::string, ApiError> read_short_name(const Json* value, std::string_view default_name,
                                                     std::string_view word);

// True exactly for "none" and "internet".
bool is_network_choice(std::string_view text);

// The member of an object, or null when it is absent.
const Json* json_member(const Json& object, std::string_view key);

// True when the value is an object whose keys are all among `allowed`.
bool has_only_keys(const Json& value, std::initializer_list<std::string_view> allowed);

}  // namespace elvast::devices
