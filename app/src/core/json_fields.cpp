/*
 * Reads typed values out of a JSON object through a pointer borrowed from the caller. The three
 * field readers share one path: find locates the key, typed converts the value through as and, on
 * a mismatch, builds the message from the key and kind_name. They differ only in what an absent or
 * null key gives. Errors made here carry no text position, since the parsed value no longer tells
 * where it stood.
 */
#include "core/json_fields.h"

#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace elvast {
namespace {

// The wording for T after "must be"; a type added to as needs its own line here, or the message
// says only "a value".
template <class T>
constexpr std::string_view kind_name() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  if constexpr (std::is_same_v<T, bool>) return "true or false";
  if constexpr (std::is_same_v<T, std::int64_t>) return "an integer";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "a non-negative integer";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "a non-negative 32-bit integer";
  if constexpr (std::is_same_v<T, double>) return "a number";
  if constexpr (std::is_same_v<T, Json::object_t>) return "an object";
  if constexpr (std::is_same_v<T, Json::array_t>) return "an array";
  return "a value";
}

// The value as T when it holds one. Integers are never read from floats
// (1.0 is not an integer), and an integer that does not fit T fails.
template <class T>
std::optional<T> as(const Json& value) {
  // Json takes any value, null included, so typed<Json> cannot fail.
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return value.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_boolean()) return value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // nlohmann stores a parsed non-negative integer as unsigned, and is_number_integer is true for
    // those too, so the unsigned case is tested first. 9223372036854775808 is one above the limit
    // and falls through to none.
    if (value.is_number_unsigned()) {
      auto n = value.get<std::uint64_t>();
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
    } else if (value.is_number_integer()) {
      return value.get<std::int64_t>();
    }
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A Json built in code from a signed integer can hold a non-negative number as signed; -3
    // still fails.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    if (auto wide = as<std::uint64_t>(value); wide && *wide <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(*wide);
    }
  } else if constexpr (std::is_same_v<T, double>) {
    // Integers count as numbers here, so 2 reads as 2.0.
    if (value.is_number()) return value.get<double>();
  } else if constexpr (std::is_same_v<T, Json::object_t>) {
    if (value.is_object()) return value.get_ref<const Json::object_t&>();
  } else if constexpr (std::is_same_v<T, Json::array_t>) {
    if (value.is_array()) return value.get_ref<const Json::array_t&>();
  }
  return std::nullopt;
}

template <class T>
std::expected<T, JsonError> typed(const Json& value, std::string_view key) {
  if (auto result = as<T>(value)) return std::move(*result);
  // type_name says "number" for integers and floats alike, so a refused 1.0 or -1 ends in "not
  // number".
  return std::unexpected(JsonError{fmt::format("\"{}\" must be {}, not {}", key, kind_name<T>(), value.type_name()), {}});
}

}  // namespace

std::expected<JsonFields, JsonError> JsonFields::of(const Json& value) {
  if (!value.is_object()) return std::unexpected(JsonError{fmt::format("expected an object, not {}", value.type_name()), {}});
  return JsonFields(value);
}

const Json* JsonFields::find(std::string_view key) const {
  auto it = object_->find(key);
  // The pointer leads into the borrowed object and is valid no longer than it.
  return it == object_->end() ? nullptr : &*it;
}

std::expected<void, JsonError> JsonFields::only(std::initializer_list<std::string_view> known) const {
  // Keys come in ascending byte order, so the error names the smallest unknown key, not the first
  // one in the text.
  for (const auto& [key, value] : object_->items()) {
    bool listed = false;
    for (auto name : known) listed = listed || name == key;
    if (!listed) return std::unexpected(JsonError{fmt::format("unknown member \"{}\"", key), {}});
  }
  return {};
}

template <class T>
std::expected<T, JsonError> JsonFields::required(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return std::unexpected(JsonError{fmt::format("\"{}\" is missing", key), {}});
  return typed<T>(*value, key);
}

template <class T>
std::expected<std::optional<T>, JsonError> JsonFields::optional(std::string_view key) const {
  const Json* value = find(key);
  // Null is caught before typed, so even optional<Json> reads it as none.
  if (!value || value->is_null()) return std::optional<T>();
  auto result = typed<T>(*value, key);
  if (!result) return std::unexpected(std::move(result).error());
  return std::optional<T>(std::move(*result));
}

template <class T>
std::expected<T, JsonError> JsonFields::value_or(std::string_view key, T fallback) const {
  const Json* value = find(key);
  if (!value) return fallback;
  return typed<T>(*value, key);
}

// The member templates are defined in this source file alone, so other files can link only against
// the types instantiated below; a new T needs a line there as well as a branch in as.
#define ELVAST_JSON_FIELD_TYPE(T)                                                                      \
  template std::expected<T, JsonError> JsonFields::required<T>(std::string_view) const;                \
  template std::expected<std::optional<T>, JsonError> JsonFields::optional<T>(std::string_view) const; \
  template std::expected<T, JsonError> JsonFields::value_or<T>(std::string_view, T) const;

ELVAST_JSON_FIELD_TYPE(std::string)
ELVAST_JSON_FIELD_TYPE(bool)
ELVAST_JSON_FIELD_TYPE(std::int64_t)
ELVAST_JSON_FIELD_TYPE(std::uint64_t)
ELVAST_JSON_FIELD_TYPE(std::uint32_t)
ELVAST_JSON_FIELD_TYPE(double)
ELVAST_JSON_FIELD_TYPE(Json::object_t)
ELVAST_JSON_FIELD_TYPE(Json::array_t)
ELVAST_JSON_FIELD_TYPE(Json)
#undef ELVAST_JSON_FIELD_TYPE

}  // namespace elvast
