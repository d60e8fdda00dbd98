#pragma once
// The records the marketplace page and its commands exchange: what an entry
// is, where it stands on this computer, and the catalogue entry itself. The
// actions are core's PackageAction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/package_action.h"

namespace elvast {

enum class PackageKind { core, extension, application };
enum class PackageState { included, available, installed, update_available, unavailable, installing };

// "core", "extension", "application".
std::string_view package_kind_text(PackageKind kind);
// "included", "available", "installed", "updateAvailable", "unavailable", "installing".
std::string_view package_state_text(PackageState state);

struct CatalogEntry {
  std::string id;
  std::string name;
  std::string description;
  PackageKind kind = PackageKind::core;
  PackageState state = PackageState::included;
  std::vector<PackageAction> actions{};  // in offering order; may be empty
  std::optional<std::string> destination{};
  std::optional<std::string> version{};
  std::optional<std::uint64_t> bytes{};
  std::optional<std::string> reason{};
};

// The entry as the catalogue writes it: all ten keys, in declaration order,
// absent values as null.
OrderedJson catalog_entry_record(const CatalogEntry& entry);

}  // namespace elvast
