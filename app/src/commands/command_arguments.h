#pragma once
// Takes one command's arguments out of the JSON value a page passed, key by
// key, with the kinds the commands expect. Every failure is the sentence the
// page's promise rejects with:
//   invalid args `<key>` for command `<command>`: <reason>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/package_action.h"

namespace elvast {

using MarketplaceAction = PackageAction;

template <typename T>
using Argument = std::expected<T, std::string>;

class CommandArguments {
 public:
  // `arguments` is read as an object; any other value has no keys.
  CommandArguments(std::string_view command, const Json& arguments) : command_(command), arguments_(arguments) {}

  Argument<std::string> text(std::string_view key) const;
  Argument<bool> flag(std::string_view key) const;
  Argument<double> number(std::string_view key) const;
  // Any JSON value, `null` included; only a missing key fails.
  Argument<Json> json(std::string_view key) const;
  Argument<MarketplaceAction> action(std::string_view key) const;

  // Absent when the key is missing or holds `null`; another type still fails.
  Argument<std::optional<std::string>> optional_text(std::string_view key) const;
  Argument<std::optional<bool>> optional_flag(std::string_view key) const;
  Argument<std::optional<double>> optional_number(std::string_view key) const;
  Argument<std::optional<Json>> optional_json(std::string_view key) const;

 private:
  const Json* find(std::string_view key) const;
  std::string error(std::string_view key, std::string_view reason) const;
  std::string missing(std::string_view key) const;
  std::string wrong_type(std::string_view key, const Json& found, std::string_view expected) const;
  template <typename T>
  Argument<std::optional<T>> optional(std::string_view key, Argument<T> (CommandArguments::*read)(std::string_view) const) const;

  std::string_view command_;
  const Json& arguments_;
};

}  // namespace elvast
