#include "core/package_action.h"

namespace elvast {

std::string_view package_action_text(PackageAction action) {
  switch (action) {
    case PackageAction::open: return "open";
    case PackageAction::install: return "install";
    case PackageAction::update: return "update";
    case PackageAction::remove: return "remove";
  }
  return "open";
}

void set_catalogue_entry_fields(Json& entry, std::string_view state, const std::vector<PackageAction>& actions,
                                const std::optional<std::string>& destination) {
  Json texts = Json::array();
  for (auto action : actions) texts.push_back(package_action_text(action));
  entry["state"] = state;
  entry["actions"] = std::move(texts);
  entry["destination"] = destination ? Json(*destination) : Json(nullptr);
}

}  // namespace elvast
