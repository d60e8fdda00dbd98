#pragma once
// The configuration of a saved view: grouping, sort, filters, visible fields
// and graph depth, validated and completed with every default.
#include <expected>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::memory {

inline constexpr std::size_t kVisibleFieldsMax = 20;
inline constexpr std::size_t kFilterTextMaxChars = 200;
inline constexpr std::size_t kPropNameMaxChars = 60;

// True when every entry is one of type, tags, links, updated, created,
// excerpt, or "prop:" and a name of 1 to 60 characters; an empty list passes.
bool visible_entries_valid(const Json& entries);

// The normalised configuration with exactly the keys depth, dir, groupBy, q,
// sort, tags, types and visible; `config` null means absent (all defaults).
std::expected<Json, ApiError> parse_view_config(const Json* config);

// `sort` is one of updated, created, title, type (shared with query blocks).
bool is_record_sort(const Json& sort);
// A JSON whole number (written without fraction or exponent) in [low, high].
bool is_whole_number_in(const Json& value, std::int64_t low, std::int64_t high);
// "prop:" followed by a property name of 1 to 60 characters.
bool is_prop_field(std::string_view text);

}  // namespace elvast::memory
