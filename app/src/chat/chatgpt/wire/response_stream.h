#pragma once
// The incremental reader of a streamed Responses answer (server-sent
// events). It is fed the body chunk by chunk as it arrives, keeps the text,
// the output items and the function calls, enforces the size limits of a
// conversation, and ends with one outcome or the first failure. It is
// strict: what it does not understand where it matters ends the request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chatgpt {

struct FunctionCall {
  std::string call_id;
  std::string name;
  std::string arguments;  // the JSON text as the service sent it, unparsed

  bool operator==(const FunctionCall&) const = default;
};

struct ResponseOutcome {
  std::string text;  // every text and refusal delta, concatenated
  std::vector<FunctionCall> function_calls;
  std::vector<Json> output_items;  // in input-item form, ready to send back
  Json usage;                      // {"reported": true, "model"?, token counts?}
};

// Limits of one stream.
inline constexpr std::uint64_t kStreamBytesLimit = 16u << 20;
inline constexpr std::size_t kStreamLineLimit = 2u << 20;
inline constexpr std::size_t kEventDataLimit = 2u << 20;
inline constexpr std::uint64_t kStreamEventsLimit = 100'000;
inline constexpr std::size_t kReplyTextLimit = 4u << 20;
inline constexpr std::size_t kOutputItemsLimit = 64;
inline constexpr std::size_t kFunctionCallsLimit = 8;
inline constexpr std::size_t kArgumentsLimit = 65536;
inline constexpr std::size_t kReasoningItemLimit = 2u << 20;

class ResponseStream {
 public:
  // Nothing yet (the chunk is used up), a failure, or the complete outcome.
  // After a failure or an outcome the stream is not fed again.
  using Step = std::variant<std::monostate, ApiError, ResponseOutcome>;
  Step feed(std::string_view chunk);

  // Adds one finished output item ("response.output_item.done").
  std::optional<ApiError> accept_output_item(const Json& item);

 private:
  std::optional<Step> take_line(std::string line);
  std::optional<Step> dispatch();
  std::optional<Step> act(std::string_view type, const Json& event);
  std::optional<ApiError> append_text(const Json& event);
  Step complete(const Json& event);

  std::string line_;
  std::string data_;
  std::string event_name_;
  std::string text_;
  std::vector<Json> output_items_;
  std::vector<FunctionCall> function_calls_;
  std::uint64_t bytes_seen_ = 0;
  std::uint64_t events_seen_ = 0;
};

// The number of elements that are objects of type "function_call".
std::size_t count_function_calls(const Json& output);

// An id the next request may carry: 1 to 128 ASCII letters, digits, "-", "_".
bool is_item_id(std::string_view text);
// A model name the usage record may carry: 1 to 256 ASCII letters, digits,
// "-", ".", "/", ":", "_".
bool is_model_name(std::string_view text);
// The texts of "output_text" and "refusal" parts, in order: each part's
// `text` string, else its `refusal` string.
std::vector<std::string> content_part_texts(const Json& parts);

}  // namespace elvast::chatgpt
