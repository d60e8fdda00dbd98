/*
 * Builds the JSON object for the local profile from its id and display name; email is null, the
 * workspace name fixed.
 */
#include "corvana/api/routes/corvana_services.h"

namespace elvast {

Json corvana_session(std::string_view profile_id, std::string_view display_name) {
  return Json{{"id", std::string(profile_id)},
              {"email", nullptr},
              {"displayName", std::string(display_name)},
              {"local", true},
              {"workspace", {{"name", "This computer"}}}};
}

}  // namespace elvast
