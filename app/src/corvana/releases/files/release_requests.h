#pragma once
// Two checks of what delivery and the data routes are sent: the name a
// release is given, and which keys a JSON body may hold.
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::corvana {

// The text trimmed of Unicode white space when it is 1 to 80 bytes with no
// control character; anything else (a value that is not text included) is
// 400 "Name the release in up to 80 characters.".
std::expected<std::string, ApiError> validate_release_name(const Json& value);

// Nothing when the value is an object whose keys are all among `allowed`
// (exactly, case-sensitive); otherwise 400 "Provide only the supported data
// fields.". Missing keys are not this check's concern.
std::expected<void, ApiError> check_allowed_fields(const Json& value, std::initializer_list<std::string_view> allowed);

}  // namespace elvast::corvana
