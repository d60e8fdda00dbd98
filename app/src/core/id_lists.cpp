/*
 * Turns the items of a JSON array into strings in their given order, lower-casing only A to Z, so
 * bytes outside ASCII pass unchanged and duplicates stay.
 */
#include "core/id_lists.h"

namespace elvast {

std::expected<std::vector<std::string>, ApiError> read_program_keys(const Json::array_t& items) {
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const auto& item : items) {
    if (!item.is_string()) return std::unexpected(api_error(400, "Programs are named by their key."));
    std::string key = item.get<std::string>();
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace elvast
