/*
 * One filter decides which elements count and the join runs on its result, so both readers skip
 * the same elements.
 */
#include "chat/provider/json_strings.h"

#include "core/json.h"

namespace elvast {

std::vector<std::string> json_string_list(const Json& value) {
  std::vector<std::string> strings;
  if (!value.is_array()) return strings;
  for (const Json& element : value) {
    if (element.is_string()) strings.push_back(element.get<std::string>());
  }
  return strings;
}

std::string join_json_strings(const Json& elements) {
  const std::vector<std::string> strings = json_string_list(elements);
  std::string joined;
  // The separator depends on the index, so two empty strings still give one line feed.
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += strings[i];
  }
  return joined;
}

}  // namespace elvast
