/*
 * Turns an untrusted JSON body into checked values for the write calls. `body_member` is the
 * shared lookup beneath the text and revision readers, which treat a value of the wrong type like
 * a missing one; only `require_body_revision` turns that into an error.
 */
#include "corvana/store/request_body.h"

#include <algorithm>
#include <limits>

#include "core/json.h"
#include "core/text.h"
#include "corvana/store/corvana_rows.h"

namespace elvast::corvana {

// An empty object passes: this finds extra keys, not missing ones.
std::expected<void, ApiError> check_body_keys(const Json& body, std::initializer_list<std::string_view> allowed) {
  const bool supported = body.is_object() && std::all_of(body.items().begin(), body.items().end(), [&](const auto& item) {
                           return std::find(allowed.begin(), allowed.end(), item.key()) != allowed.end();
                         });
  if (!supported) return std::unexpected(api_error(400, "Provide only the supported fields."));
  return {};
}

// The pointer leads into `body` and lives no longer than it. A key holding JSON null gives a
// non-null pointer to that null.
const Json* body_member(const Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  const auto found = body.find(key);
  return found == body.end() ? nullptr : &*found;
}

std::string body_text(const Json& body, std::string_view key, std::size_t max_chars) {
  const Json* value = body_member(body, key);
  if (value == nullptr || !value->is_string()) return {};
  // Trimming comes first so that leading blanks do not use up the limit: "  abcd" with a limit of
  // 3 gives "abc".
  return first_chars(trim_unicode(value->get_ref<const std::string&>()), max_chars);
}

std::optional<std::int64_t> body_revision(const Json& body) {
  const Json* value = body_member(body, "revision");
  if (value == nullptr) return std::nullopt;
  // The library counts unsigned numbers as integers too, so they are tested first;
  // 9223372036854775808 is refused here instead of wrapping to a negative number.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::expected<std::int64_t, ApiError> require_body_revision(const Json& body) {
  auto revision = body_revision(body);
  if (!revision) return std::unexpected(api_error(428, "Send the project revision you are looking at."));
  return *revision;
}

std::expected<void, ApiError> check_project_revision(const Project& project, std::int64_t revision) {
  if (project.revision != revision) {
    return std::unexpected(api_error(409, "This project changed since you opened it. Refresh before continuing."));
  }
  return {};
}

}  // namespace elvast::corvana
