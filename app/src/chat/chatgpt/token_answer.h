#pragma once
// The token endpoint's answer (code exchange and refresh) read into the
// tokens an account keeps.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "chat/chatgpt/chatgpt_state.h"
#include "core/api_error.h"

namespace elvast::chatgpt {

inline constexpr std::size_t kTokenTextLimit = 65536;
inline constexpr std::uint64_t kLongestTokenLife = 31'536'000;  // 365 days

// The answer's id_token: none when the answer is not an object or has no
// such member; 403 "identity" when it is not a text of 1 to 65,536 bytes
// without control characters.
std::expected<std::optional<std::string>, ApiError> read_id_token_field(const nlohmann::json& answer);

// New tokens from the answer. A missing refresh token, id_token or scope
// keeps the current one (a code exchange has no current tokens, so it must
// have all three). Unusable tokens, type or lifetime: 403 "identity";
// scopes missing either "chatgpt.tokens.use.direct" or "resource.invoke":
// 403 "permission". `expires` is `now` plus the answer's expires_in.
std::expected<Tokens, ApiError> read_token_response(const nlohmann::json& answer, const std::optional<Tokens>& current,
                                                    std::uint64_t now);

}  // namespace elvast::chatgpt
