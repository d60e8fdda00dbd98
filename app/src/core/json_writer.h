#pragma once
// The two JSON writers. A `Json` value writes its object keys in ascending
// byte order (values built from parts: answers, events, reports); an
// `OrderedJson` value keeps the order in which the keys were set (records
// written from a declared structure: settings, profile). Both fail, rather
// than throw, on a string that is not valid UTF-8.
#include <expected>
#include <string>

#include "core/json.h"
#include "core/json_reader.h"

namespace elvast {

// No white space at all.
std::expected<std::string, JsonError> write_json(const Json& value);
std::expected<std::string, JsonError> write_json(const OrderedJson& value);
// The same, never failing: bytes that are not UTF-8 are written as U+FFFD.
std::string write_json_lossy(const Json& value);

// Two-space indentation, ": " after keys, no newline after the last bracket;
// empty arrays and objects stay "[]" and "{}".
std::expected<std::string, JsonError> write_pretty_json(const Json& value);
std::expected<std::string, JsonError> write_pretty_json(const OrderedJson& value);

}  // namespace elvast
