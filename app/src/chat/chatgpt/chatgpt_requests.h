#pragma once
// The requests that the rest of the system sends to the model API on behalf
// of the active ChatGPT account: its model list, the one-shot text request
// of the model check and the turn request of the chat runner.
//
// The blocking calls run their request on the calling thread, which must not
// be one that drives asynchronous tasks of its own (a request thread or the
// chat runner's thread is right): its I/O, its timers and the caller's stop
// check all run there, and nothing outlives the call.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "chat/chatgpt/chatgpt_sessions.h"
#include "chat/chatgpt/wire/response_stream.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chatgpt {

// Answers true when the request must stop (a person's stop). Called on the
// waiting thread every 100 ms and once before sending; must not block.
using CancelCheck = std::function<bool()>;

inline constexpr std::size_t kRequestSizeLimit = 4u << 20;
inline constexpr std::chrono::seconds kRequestDeadline{180};
inline constexpr std::chrono::milliseconds kCancelInterval{100};
inline constexpr std::chrono::milliseconds kAccountInterval{250};
inline constexpr std::chrono::seconds kModelListLimit{25};

// The models the active account may choose, in the service's order: entries
// of visibility "list" with a 1 to 256-byte slug, as chatgpt_model_entry
// makes them. 409 "cancelled" when the account changed while the list was
// fetched; 400 "model" when the answer has no `models` list.
std::expected<Json, ApiError> fetch_chatgpt_models(const ChatgptSessions& sessions);

struct TextReply {
  std::string text;
  Json usage;
};

// One user message in, the reply text and usage out (the model check). A
// reply that asks for a function call is refused: no tools were offered.
std::expected<TextReply, ApiError> complete_text_with_chatgpt(const ChatgptSessions& sessions, const std::string& model,
                                                              const std::optional<std::string>& effort,
                                                              const std::string& instructions, const std::string& text);

// A turn's request: its input items and tools in, the whole outcome out.
// `expected_account` is the account recorded for the turn. Ends with 409
// "cancelled" when the stop check answers true or the account stops being
// current, 504 "timeout" after 180 s, 502 "limit" without sending when the
// instructions and the items' compact JSON pass 4 MiB.
std::expected<ResponseOutcome, ApiError> request_chatgpt_response(
    const ChatgptSessions& sessions, const std::optional<std::string>& expected_account, const std::string& model,
    const std::optional<std::string>& effort, const std::string& instructions, const Json& input_items,
    const Json& tools, const CancelCheck& cancel);

}  // namespace elvast::chatgpt
