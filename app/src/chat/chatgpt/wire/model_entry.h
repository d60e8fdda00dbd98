#pragma once
// The model service's entries for an account, as the rest of the program
// sees them, and the check of a requested reasoning effort.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"

namespace elvast::chatgpt {

inline constexpr std::size_t kModelSlugLimit = 256;

// {id: the slug as it is, label, provider "chatgpt", source "account",
// efforts when the entry lists reasoning levels}.
nlohmann::json chatgpt_model_entry(const nlohmann::json& entry);

// The entry's reasoning levels (texts, or objects' `effort` texts, in order);
// none when it has no `supported_reasoning_levels` list.
std::optional<std::vector<std::string>> reasoning_levels(const nlohmann::json& entry);

// Nothing when the model takes the effort: one of its levels when it lists
// them, else one of none, minimal, low, medium, high, xhigh. Else 400 "effort".
std::expected<void, ApiError> check_reasoning_effort(const nlohmann::json& entry, std::string_view effort);

// True for an entry the person may choose: visibility "list" and a slug of
// 1 to 256 bytes.
bool is_listed_model(const nlohmann::json& entry);

}  // namespace elvast::chatgpt
