/*
 * Checks JSON values from request bodies by testing the type before reading, so a wrongly typed
 * value becomes an answer, not an exception. The pointers passed between these helpers may be
 * null, which stands for an absent field.
 */
#include "devices/store/request_fields.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/text.h"

namespace elvast::devices {

std::expected<std::string, ApiError> read_short_name(const Json* value, std::string_view default_name,
                                                     std::string_view word) {
  if (value == nullptr || value->is_null()) return std::string(default_name);
  if (!value->is_string()) return std::unexpected(api_error(400, fmt::format("Give this {} a short name.", word)));
  std::string name = trim_unicode(value->get_ref<const std::string&>());
  const std::size_t length = char_count(name);
  // The length is counted after trimming and in characters, not bytes: text of spaces alone has
  // length 0 and is refused, while 60 two-byte letters pass.
  if (length < 1 || length > 60 || has_control_character(name) || !is_valid_utf8(name)) {
    return std::unexpected(api_error(400, fmt::format("Give this {} a short name of up to 60 characters.", word)));
  }
  return name;
}

bool is_network_choice(std::string_view text) { return text == "none" || text == "internet"; }

const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool has_only_keys(const Json& value, std::initializer_list<std::string_view> allowed) {
  if (!value.is_object()) return false;
  // An empty object passes, so a caller must check its required fields itself.
  for (const auto& item : value.items()) {
    if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end()) return false;
  }
  return true;
}

}  // namespace elvast::devices
