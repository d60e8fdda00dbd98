#pragma once
// Which relative paths may name a release file: a path inside the project
// (no root, backslash, colon, control character or empty, ".", ".." or
// ".git" part) whose every name is also unambiguous as a file name on the
// systems releases are carried to (no trailing dot or space, none of < > " |
// ? *, and no device name such as CON or LPT1 as its stem).
#include <expected>
#include <string>
#include <string_view>

#include "core/api_error.h"

namespace elvast::corvana {

// The path unchanged, or 400 "Use a relative path inside the project." /
// "Use an unambiguous relative release file path." (also for the empty path).
std::expected<std::string, ApiError> check_release_path(std::string_view path);

}  // namespace elvast::corvana
