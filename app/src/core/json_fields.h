#pragma once
// Typed access to the fields of one JSON object, for the readers of records:
// a required key must be present with the right type, an optional key may be
// absent or null (both read as none), a defaulted key may be absent but not
// null, and keys the record does not know are never looked at.
//
// T is one of std::string, bool, std::int64_t, std::uint64_t, std::uint32_t, double,
// Json::object_t, Json::array_t or Json (any value).
#include <expected>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "core/json_reader.h"

namespace elvast {

class JsonFields {
 public:
  // Fails unless the value is an object. The view borrows the value, which
  // must outlive it.
  static std::expected<JsonFields, JsonError> of(const Json& value);

  template <class T>
  std::expected<T, JsonError> required(std::string_view key) const;

  template <class T>
  std::expected<std::optional<T>, JsonError> optional(std::string_view key) const;

  // Absent gives the fallback; present (null included) must hold a T.
  template <class T>
  std::expected<T, JsonError> value_or(std::string_view key, T fallback) const;

  // Fails on the first key of the object that is not one of `known`, for
  // records that refuse members they do not define.
  std::expected<void, JsonError> only(std::initializer_list<std::string_view> known) const;

 private:
  explicit JsonFields(const Json& object) : object_(&object) {}
  const Json* find(std::string_view key) const;

  const Json* object_;
};

// Reads a record from text in one step: strict parse, then the record's own
// reader over the object's fields.
template <class Record, class Reader>
std::expected<Record, JsonError> read_json_record(std::string_view text, Reader&& reader,
                                                  std::size_t max_depth = kDefaultJsonDepth) {
  auto value = read_json(text, max_depth);
  if (!value) return std::unexpected(std::move(value).error());
  auto fields = JsonFields::of(*value);
  if (!fields) return std::unexpected(std::move(fields).error());
  return reader(*fields);
}

}  // namespace elvast
