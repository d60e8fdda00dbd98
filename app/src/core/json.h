#pragma once
// One JSON type for the whole program. Objects built as values keep their keys
// in ascending byte order (std::map over std::string); records written from a
// declared structure use OrderedJson to keep their declared field order.
#include <nlohmann/json.hpp>

namespace elvast {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
}  // namespace elvast
