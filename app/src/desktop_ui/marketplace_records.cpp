/*
 * Turns a catalogue entry into its JSON record, writing kind, state and actions as fixed texts and
 * absent values as null.
 */
#include "desktop_ui/marketplace_records.h"

namespace elvast {
namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  // Keeps the key in the record when there is no value, so readers find the same keys in every
  // entry.
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

std::string_view package_kind_text(PackageKind kind) {
  switch (kind) {
    case PackageKind::core: return "core";
    case PackageKind::extension: return "extension";
    case PackageKind::application: return "application";
  }
  // Reached only by a number outside the enumerators, since each of them returns above.
  return "core";
}

std::string_view package_state_text(PackageState state) {
  switch (state) {
    case PackageState::included: return "included";
    case PackageState::available: return "available";
    case PackageState::installed: return "installed";
    case PackageState::update_available: return "updateAvailable";
    case PackageState::unavailable: return "unavailable";
    case PackageState::installing: return "installing";
  }
  return "included";
}

OrderedJson catalog_entry_record(const CatalogEntry& entry) {
  // Made as an array from the start, so an entry without actions writes [] and not null.
  OrderedJson actions = OrderedJson::array();
  for (auto action : entry.actions) actions.push_back(package_action_text(action));
  // Keys are written in the order they are added, so moving a line below changes the output.
  OrderedJson record = OrderedJson::object();
  record["id"] = entry.id;
  record["name"] = entry.name;
  record["description"] = entry.description;
  record["kind"] = package_kind_text(entry.kind);
  record["state"] = package_state_text(entry.state);
  record["actions"] = std::move(actions);
  record["destination"] = or_null(entry.destination);
  record["version"] = or_null(entry.version);
  record["bytes"] = or_null(entry.bytes);
  record["reason"] = or_null(entry.reason);
  return record;
}

}  // namespace elvast
