/*
 * Converts package actions to text and back; reading compares against package_action_text, so both
 * directions share one spelling. A new action must also join the reader's list and its error text.
 */
#include "core/package_action.h"

#include <fmt/format.h>

namespace elvast {

std::string_view package_action_text(PackageAction action) {
  switch (action) {
    case PackageAction::open: return "open";
    case PackageAction::install: return "install";
    case PackageAction::update: return "update";
    case PackageAction::remove: return "remove";
  }
  // Reached only by a value outside the enumerators.
  return "open";
}

std::expected<PackageAction, std::string> read_package_action(std::string_view text) {
  for (auto action : {PackageAction::open, PackageAction::install, PackageAction::update, PackageAction::remove}) {
    if (text == package_action_text(action)) return action;
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of `open`, `install`, `update`, `remove`", text));
}

}  // namespace elvast
