#pragma once
// Every ChatGPT failure the person sees comes from one table of short codes,
// so one failure carries the same status and sentence wherever it arises.
// The services' own error texts are never shown: only their error code, the
// HTTP status and the rejected parameter choose a sentence.
#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"

namespace elvast::chatgpt {

// The ApiError of a failure code (compared exactly). Unknown codes, "network"
// among them, give 502 "ChatGPT could not complete this request. Try again or
// sign in again.".
ApiError chatgpt_error(std::string_view code);

// The ApiError of an answer that is not a success: a known error code in the
// body wins over the status; `body` is null when the answer was not JSON.
ApiError chatgpt_error_from_body(std::uint16_t status, const nlohmann::json& body);

}  // namespace elvast::chatgpt
