#include "corvana/releases/files/release_requests.h"

#include "core/text.h"

namespace elvast::corvana {

std::expected<std::string, ApiError> validate_release_name(const Json& value) {
  std::string name = trim_unicode(value.is_string() ? value.get_ref<const std::string&>() : std::string());
  if (name.empty() || name.size() > 80 || has_control_character(name)) {
    return std::unexpected(api_error(400, "Name the release in up to 80 characters."));
  }
  return name;
}

}  // namespace elvast::corvana
