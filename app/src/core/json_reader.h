#pragma once
// The strict JSON reader behind every record, file and document the program
// reads back. Stricter than nlohmann's own parser: a key given twice (at any
// depth), a leading byte-order mark, anything but white space after the value
// and nesting deeper than the caller's limit all fail. Integers stay integers
// (signed or unsigned 64-bit) and are never turned into floats.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace elvast {

struct JsonError {
  std::string message;                // what went wrong, with line and column where the text has them
  std::optional<std::size_t> offset;  // bytes read when a syntax error was found

  bool operator==(const JsonError&) const = default;
};

// Enough for every document the program writes; Parts with a stated limit pass it.
inline constexpr std::size_t kDefaultJsonDepth = 128;

// Parses one JSON value. `max_depth` counts arrays and objects: the outermost
// container is level 1, so a depth of 0 admits only a scalar. Never throws.
std::expected<Json, JsonError> read_json(std::string_view text, std::size_t max_depth = kDefaultJsonDepth);

// The JSON text with every escape of a lone surrogate ("\ud83d" with no
// "\udc00".."\udfff" right after it, or such a low half alone) turned into
// "\ufffd", the replacement character that decoders following the Unicode
// standard read it as; none when the text holds no such escape. For lines of
// outside programs that cut a text between the two halves of a character,
// which the reader above refuses whole.
std::optional<std::string> mend_lone_surrogate_escapes(std::string_view text);

}  // namespace elvast
