#pragma once
// The first stage of a record's property values: what is acceptable whatever
// schema applies (the scope's schema is checked afterwards by the caller).
#include <expected>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::memory {

inline constexpr std::size_t kPropertiesMax = 32;
inline constexpr std::size_t kPropertyNameMaxChars = 60;
inline constexpr std::size_t kPropertyTextMaxChars = 2000;
inline constexpr std::size_t kPropertyListMax = 50;
inline constexpr std::size_t kPropertyListTextMaxChars = 200;
inline constexpr std::size_t kPropertiesMaxBytes = 16'384;

// The normalised props object (empty when `value` is null, i.e. absent):
// names trimmed, empty values left out, at most 16 KiB as compact JSON text.
std::expected<Json, ApiError> check_property_values(const Json* value);

}  // namespace elvast::memory
