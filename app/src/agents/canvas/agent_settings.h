#pragma once
// An agent's settings (instructions, provider, model, effort, tools and
// access) as its Canvas's setting cards hold them, and its responsibility
// links: the checks every stored value passes and the defaults.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

// The value to store for the setting, or 400: "instructions" text of at most
// 8,000 characters; "model" up to 100 bytes of letters, digits and - . / : @ _;
// "effort" low to max; "provider" "", "chatgpt" or "claude-code"; "tools"
// "all" or [] (stored as []); "access" levels per area. Every value at most
// 16,384 bytes as compact JSON.
std::expected<Json, ApiError> validate_setting(std::string_view key, const Json& value);
// {access, effort "medium", instructions "", model "", provider "", tools []}
// with the default access {agents ask, canvas read, memory read, projects
// read, repositories all}.
Json default_personality();
// A new agent's settings: the defaults, the checked instructions, then each
// setting the personality names (an access object replaces the default one
// whole). 400 for a personality with another key or a refused value.
std::expected<Json, ApiError> build_personality(const std::optional<Json>& personality, const Json& instructions);
// The responsibility links to store: at most 30 application or project
// links, repeated ones dropped. None gives [].
std::expected<Json, ApiError> validate_responsibilities(const std::optional<Json>& responsibilities);
// "Memory <m>; Canvas <c>; projects <p>; agents <a>. Execution requires a
// separate person action and existing grants."
std::string access_summary_text(const Json& personality);

}  // namespace elvast::agents
