/*
 * Turns the property object of a request into the object to store, or into a 400 for the first
 * rule it breaks. check_property_values walks the entries in key order: it trims and checks the
 * name, drops an empty value and lets refuse_value judge what is left. The size of the finished
 * object is measured last, so dropped entries and trimmed spaces do not count towards it.
 */
#include "memory/schema/property_values.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "memory/text/json_value.h"
#include "memory/text/unicode_text.h"

namespace elvast::memory {
namespace {

constexpr std::string_view kValueKinds = "Property values are text, numbers, yes/no or short lists of text.";

bool is_empty_value(const Json& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()) ||
         (value.is_array() && value.empty());
}

// An empty text inside a list passes; is_empty_value drops just null, "" and the list without
// elements.
bool is_short_text_list(const Json& list) {
  return list.size() <= kPropertyListMax && std::all_of(list.begin(), list.end(), [](const Json& element) {
           return element.is_string() && char_count(element.get_ref<const std::string&>()) <= kPropertyListTextMaxChars;
         });
}

// Nothing when the (non-empty) value is acceptable, else its refusal.
std::optional<std::unexpected<ApiError>> refuse_value(const Json& value) {
  if (value.is_string() && char_count(value.get_ref<const std::string&>()) > kPropertyTextMaxChars) {
    return std::unexpected(api_error(400, "Property text can be at most 2000 characters."));
  }
  if (value.is_number_float() && !std::isfinite(value.get<double>())) return std::unexpected(api_error(400, "Use finite numbers."));
  if (value.is_object() || (value.is_array() && !is_short_text_list(value))) return std::unexpected(api_error(400, kValueKinds));
  return std::nullopt;
}

}  // namespace

std::expected<Json, ApiError> check_property_values(const Json* value) {
  if (!value) return Json::object();
  // Entries are counted before empty ones are dropped, so 33 nulls are refused while 32 give {}.
  if (!value->is_object() || value->size() > kPropertiesMax) return std::unexpected(api_error(400, "Use up to 32 properties."));
  Json props = Json::object();
  // Json objects iterate in ascending byte order of their keys, so of two keys
  // that trim to one name the later one wins.
  for (const auto& [key, entry] : value->items()) {
    const std::string name = trim_unicode(key);
    if (name.empty() || char_count(name) > kPropertyNameMaxChars || has_control_below_space(name)) {
      return std::unexpected(api_error(400, "Use property names of up to 60 characters."));
    }
    // Skipping does not erase an earlier entry of the same trimmed name: {" k":1,"k":null} stores
    // k as 1.
    if (is_empty_value(entry)) continue;
    if (auto refusal = refuse_value(entry)) return *refusal;
    props[name] = entry;
  }
  if (json_text(props).size() > kPropertiesMaxBytes) return std::unexpected(api_error(400, "Properties can be at most 16 KiB."));
  return props;
}

}  // namespace elvast::memory
