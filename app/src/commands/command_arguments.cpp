/*
 * Reads a command's arguments by key and turns each into a typed value or an error text that names
 * the key and the command. The required readers share one pattern: find the value, report it
 * missing, check its type, convert. The optional readers run the same code through one template,
 * so both kinds report a wrong type in the same words.
 */
#include "commands/command_arguments.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace elvast {
namespace {

// How the JSON reader names the value it found.
std::string describe(const Json& value) {
  // Signed and unsigned integers are read by their own type, so a value above the signed 64-bit
  // range still prints correctly.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string: return fmt::format("string \"{}\"", value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unsupported value";
  }
}

}  // namespace

// Returns a pointer into the held arguments, not a copy. Arguments that are not an object make
// every key missing, while a key set to null is found.
const Json* CommandArguments::find(std::string_view key) const {
  if (!arguments_.is_object()) return nullptr;
  auto it = arguments_.find(key);
  return it == arguments_.end() ? nullptr : &*it;
}

std::string CommandArguments::error(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::string CommandArguments::missing(std::string_view key) const {
  return error(key, fmt::format("command {} missing required key {}", command_, key));
}

// Asking for text under "title" and finding 7 gives "invalid type: integer `7`, expected a string"
// after the prefix with key and command.
std::string CommandArguments::wrong_type(std::string_view key, const Json& found, std::string_view expected) const {
  return error(key, fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

Argument<std::string> CommandArguments::text(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return std::unexpected(missing(key));
  if (!value->is_string()) return std::unexpected(wrong_type(key, *value, "a string"));
  return value->get<std::string>();
}

Argument<bool> CommandArguments::flag(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return std::unexpected(missing(key));
  if (!value->is_boolean()) return std::unexpected(wrong_type(key, *value, "a boolean"));
  return value->get<bool>();
}

Argument<double> CommandArguments::number(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return std::unexpected(missing(key));
  // Integers are accepted as well, so 7 reads as 7.0; whole numbers beyond 2^53 may be rounded.
  if (!value->is_number()) return std::unexpected(wrong_type(key, *value, "f64"));
  return value->get<double>();
}

Argument<Json> CommandArguments::json(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return std::unexpected(missing(key));
  // Any value will do, null included; only an absent key is an error.
  return *value;
}

Argument<MarketplaceAction> CommandArguments::action(std::string_view key) const {
  const Json* value = find(key);
  if (!value) return std::unexpected(missing(key));
  if (!value->is_string()) return std::unexpected(wrong_type(key, *value, "one of `open`, `install`, `update`, `remove`"));
  // Text that is not a known action fails with the reader's own message, wrapped with the key and
  // command like the others.
  auto action = read_package_action(value->get_ref<const std::string&>());
  if (!action) return std::unexpected(error(key, action.error()));
  return *action;
}

template <typename T>
Argument<std::optional<T>> CommandArguments::optional(std::string_view key,
                                                      Argument<T> (CommandArguments::*read)(std::string_view) const) const {
  const Json* value = find(key);
  // Absent and null both mean no value, and this must be settled before the reader runs, which
  // would report either as an error for most types. A value of the wrong type is still an error,
  // not treated as absent.
  if (!value || value->is_null()) return std::optional<T>();
  auto result = (this->*read)(key);
  if (!result) return std::unexpected(std::move(result).error());
  return std::optional<T>(std::move(*result));
}

Argument<std::optional<std::string>> CommandArguments::optional_text(std::string_view key) const {
  return optional(key, &CommandArguments::text);
}

Argument<std::optional<bool>> CommandArguments::optional_flag(std::string_view key) const {
  return optional(key, &CommandArguments::flag);
}

Argument<std::optional<double>> CommandArguments::optional_number(std::string_view key) const {
  return optional(key, &CommandArguments::number);
}

// Unlike the required reader, this one does not hand on a null: the caller gets no value and
// cannot tell it from a missing key.
Argument<std::optional<Json>> CommandArguments::optional_json(std::string_view key) const {
  return optional(key, &CommandArguments::json);
}

}  // namespace elvast
