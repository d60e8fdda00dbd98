#pragma once
// Readers that turn a list of ids or keys into a list of values, failing as a
// whole at the first failure, never returning a partial list.
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast {

// Looks up each id in turn with `lookup(id)`, which gives
// expected<optional<T>, E>: a value is kept, none skips the id (a record that
// is gone), an error ends the list with it.
template <class Lookup>
auto values_of_ids(const std::vector<std::string>& ids, Lookup lookup)
    -> std::expected<std::vector<typename decltype(lookup(ids.front()))::value_type::value_type>,
                     typename decltype(lookup(ids.front()))::error_type> {
  std::vector<typename decltype(lookup(ids.front()))::value_type::value_type> values;
  for (const auto& id : ids) {
    auto found = lookup(id);
    if (!found) return std::unexpected(std::move(found).error());
    if (*found) values.push_back(std::move(**found));
  }
  return values;
}

// The program keys of a host grant: every item a JSON string, kept in ASCII
// lower case; the first item that is not a string gives 400 "Programs are
// named by their key.".
std::expected<std::vector<std::string>, ApiError> read_program_keys(const Json::array_t& items);

}  // namespace elvast
