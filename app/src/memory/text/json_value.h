#pragma once
// JSON text in and out of the TEXT columns of memory.sqlite.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace elvast::memory {

// Compact JSON with every object's keys in ascending byte order; the empty
// text when the value cannot be written (for example invalid UTF-8).
std::string json_text(const Json& value);

// json_text of a list of texts, written straight out without building a
// value: lists of ids are bound to statements often.
std::string json_text_list(const std::vector<std::string>& texts);

// The JSON value of one text, or null when it does not parse (the empty text
// included), so damaged stored text never fails a read.
Json parse_json_or_null(std::string_view text);

}  // namespace elvast::memory
