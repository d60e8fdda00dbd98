#pragma once
// JSON kept in the text columns of the chat tables. A text that does not read
// is never a failure: each reader says what stands in for it.
#include <string>
#include <string_view>

#include "core/json.h"

namespace elvast::chat {

// The parsed text, or `fallback` when it is not one JSON value.
Json parse_json_or(std::string_view text, Json fallback);

}  // namespace elvast::chat
