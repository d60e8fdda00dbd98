#pragma once
// The fields of a popup request and of the popup page's size report, checked
// one by one with the sentence that names the first bad field.
#include <expected>
#include <string>

#include "core/json.h"

namespace elvast::popup {

inline constexpr double kLargestCoordinate = 100'000;

// A text of 1 to `most` bytes: "The popup request needs <key>." when missing or
// not text, "The popup request's <key> is out of bounds." when empty or longer.
std::expected<std::string, std::string> request_text(const Json& object, const std::string& key, std::size_t most);
// A finite number within ±100,000.
std::expected<double, std::string> request_number(const Json& object, const std::string& key);
// The request the popup page shows, with every field checked or defaulted.
std::expected<Json, std::string> checked_popup_request(const Json& request);

}  // namespace elvast::popup
