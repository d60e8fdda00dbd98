/*
 * Reads single entries of the account's model list: whether to list one, how to present it and
 * which reasoning efforts it takes. reasoning_levels is the shared reader behind both the
 * presented `efforts` and check_reasoning_effort, so the two agree on an entry's stated levels.
 */
#include "chat/chatgpt/wire/model_entry.h"

#include <algorithm>
#include <array>

#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/json.h"
#include "core/json_member.h"

namespace elvast::chatgpt {
namespace {

constexpr std::array<std::string_view, 6> kDefaultEfforts{"none", "minimal", "low", "medium", "high", "xhigh"};

}  // namespace

// No array gives nullopt, and check_reasoning_effort then uses kDefaultEfforts; an empty array
// gives an empty list, which accepts no effort. `["low", {"effort": "high"}]` gives low and high.
std::optional<std::vector<std::string>> reasoning_levels(const Json& entry) {
  const Json* levels = json_find_member(entry, "supported_reasoning_levels");
  if (!levels || !levels->is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const Json& level : *levels) {
    if (level.is_string()) {
      names.push_back(level.get<std::string>());
    } else if (const Json* effort = json_find_member(level, "effort"); effort && effort->is_string()) {
      names.push_back(effort->get<std::string>());
    }
  }
  return names;
}

Json chatgpt_model_entry(const Json& entry) {
  const Json* slug = json_find_member(entry, "slug");
  const Json* display_name = json_find_member(entry, "display_name");
  Json label = "ChatGPT";
  if (display_name && display_name->is_string()) {
    label = *display_name;
  } else if (slug && slug->is_string()) {
    label = *slug;
  }
  // A missing slug makes the id null, so callers that need a usable id should test is_listed_model
  // first.
  Json model{{"id", slug ? *slug : Json()}, {"label", label}, {"provider", "chatgpt"}, {"source", "account"}};
  if (auto levels = reasoning_levels(entry)) model["efforts"] = *levels;
  return model;
}

std::expected<void, ApiError> check_reasoning_effort(const Json& entry, std::string_view effort) {
  const auto levels = reasoning_levels(entry);
  const bool accepted = levels ? std::ranges::find(*levels, effort) != levels->end()
                               : std::ranges::find(kDefaultEfforts, effort) != kDefaultEfforts.end();
  if (!accepted) return std::unexpected(chatgpt_error("effort"));
  return {};
}

bool is_listed_model(const Json& entry) {
  const Json* visibility = json_find_member(entry, "visibility");
  const Json* slug = json_find_member(entry, "slug");
  if (!visibility || *visibility != "list" || !slug || !slug->is_string()) return false;
  // The length is counted in bytes, not characters.
  const auto size = slug->get_ref<const std::string&>().size();
  return size >= 1 && size <= kModelSlugLimit;
}

}  // namespace elvast::chatgpt
