#pragma once
// What the person can do with a package or a marketplace entry.
#include <expected>
#include <string>
#include <string_view>

namespace elvast {

enum class PackageAction { open, install, update, remove };

// "open", "install", "update" or "remove".
std::string_view package_action_text(PackageAction action);

// Reads exactly one of the four texts (case-sensitive); anything else is the
// reader's error "unknown variant `<text>`, expected one of `open`,
// `install`, `update`, `remove`".
std::expected<PackageAction, std::string> read_package_action(std::string_view text);

}  // namespace elvast
