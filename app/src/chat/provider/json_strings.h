#pragma once
// Small readers of the string lists that the providers' JSON carries.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace elvast {

// The string elements of a JSON array, in order, joined with one line feed;
// other elements are skipped. No element (or no array) gives "".
std::string join_json_strings(const nlohmann::json& elements);

// The string elements of a JSON array, in order; other elements are skipped
// and any value that is not an array gives an empty list.
std::vector<std::string> json_string_list(const nlohmann::json& value);

}  // namespace elvast
