#pragma once
// The rules of the fields a person or an agent sends about a project: its
// kind, its result file, a version label and any project-relative path. Pure
// functions; every refusal is a 400 with the sentence the page shows.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::corvana {

// How a result file is viewed: "preview" (a page), "document" (a text) or
// "media" (an image or a film), from its extension ignoring ASCII case.
std::optional<std::string_view> entry_kind_for_path(std::string_view path);

// The same text when it names a place inside the project: at most 1024
// bytes, relative, no backslash, colon or control character, and no part
// that is empty, ".", ".." or ".git" in any case. The empty text is the top.
// A part that another file system reads as ".git" ("git~1", ".git.", ".git"
// with code points macOS leaves out) is refused with a sentence naming the
// path.
std::expected<std::string, ApiError> check_relative_path(std::string_view path);

// Absent or null gives "software"; otherwise exactly one of the six kinds.
std::expected<std::string, ApiError> parse_project_kind(const Json* value);

// Absent, null or "" gives none; otherwise a cleaned relative path of a
// result file (trimmed, leading "./" removed).
std::expected<std::optional<std::string>, ApiError> parse_project_entry(const Json* value);

// Absent, null or blank gives none; otherwise a trimmed label of 1 to 32
// characters that begins with a digit and holds only digits, "." and ASCII
// letters.
std::expected<std::optional<std::string>, ApiError> parse_version_label(const Json* value);

}  // namespace elvast::corvana
