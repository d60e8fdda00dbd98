#pragma once
// The structured `data` of a record, by type: a code block's language, a
// link's address, an embed's target, a query block's saved query, a heading's
// level, a to-do's checked state; every other type carries {}.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::memory {

inline constexpr std::size_t kLanguageMaxChars = 30;
inline constexpr std::size_t kLinkAddressMaxBytes = 2000;
inline constexpr std::size_t kQueryTextMaxChars = 200;

// The normalised data object to store for `type` (null `data`: absent), or a
// 400 naming the first rule broken.
std::expected<Json, ApiError> check_record_data(std::string_view type, const Json* data);

// The normalised http(s) form of an absolute address, or none when it is not
// one (or has more than 2,000 bytes as sent).
std::optional<std::string> normalised_link_address(std::string_view address);

}  // namespace elvast::memory
