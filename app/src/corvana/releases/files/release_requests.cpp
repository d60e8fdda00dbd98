#include "corvana/releases/files/release_requests.h"

#include <algorithm>

#include "core/text.h"

namespace elvast::corvana {

std::expected<std::string, ApiError> validate_release_name(const Json& value) {
  std::string name = trim_unicode(value.is_string() ? value.get_ref<const std::string&>() : std::string());
  if (name.empty() || name.size() > 80 || has_control_character(name)) {
    return std::unexpected(api_error(400, "Name the release in up to 80 characters."));
  }
  return name;
}

std::expected<void, ApiError> check_allowed_fields(const Json& value, std::initializer_list<std::string_view> allowed) {
  if (!value.is_object()) return std::unexpected(api_error(400, "Provide only the supported data fields."));
  for (const auto& [key, member] : value.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return std::unexpected(api_error(400, "Provide only the supported data fields."));
    }
  }
  return {};
}

}  // namespace elvast::corvana
