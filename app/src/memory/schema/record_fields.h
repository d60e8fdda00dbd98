#pragma once
// The checks of a record's title, body and tags. Each is pure: it answers the
// normalised value to store or a 400 whose message the person sees as is.
// An optional JSON value is passed as a pointer, null when the request has no
// such member.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::memory {

inline constexpr std::size_t kTitleMaxChars = 300;
inline constexpr std::size_t kBodyMaxBytes = 524'288;
inline constexpr std::size_t kTagsMax = 20;
inline constexpr std::size_t kTagMaxChars = 40;
inline constexpr std::size_t kTagFilterMax = 5;

// Blocks have the empty title; other records a non-blank title of at most
// 300 characters as sent, stored trimmed.
std::expected<std::string, ApiError> check_record_title(std::string_view type, const Json* title);

// A text of at most 512 KiB, stored exactly as sent.
std::expected<std::string, ApiError> check_record_body(const Json& value);

// Up to 20 tags, each trimmed, lower-cased, 1 to 40 characters, repeats
// dropped in order of first appearance.
std::expected<std::vector<std::string>, ApiError> parse_tag_list(const Json* value);

// A tag list for filtering: the tag rules and at most 5 distinct tags.
std::expected<std::vector<std::string>, ApiError> parse_tag_filter(const Json* value);

// The member `key` of a JSON object, or null when it has none.
const Json* json_member(const Json& object, const char* key);

// The texts of a list in order, each repeat after its first appearance dropped;
// a value that is not a text counts as the empty text.
std::vector<std::string> unique_texts(const Json& list);

}  // namespace elvast::memory
