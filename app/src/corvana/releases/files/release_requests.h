#pragma once
// The name delivery gives a release. (Which keys a data body may hold is the
// shared check_allowed_fields of core/request_input.h.)
#include <expected>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::corvana {

// The text trimmed of Unicode white space when it is 1 to 80 bytes with no
// control character; anything else (a value that is not text included) is
// 400 "Name the release in up to 80 characters.".
std::expected<std::string, ApiError> validate_release_name(const Json& value);

}  // namespace elvast::corvana
