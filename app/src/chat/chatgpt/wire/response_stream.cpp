/*
 * Turns the bytes of a server-sent event stream into one reply. Bytes gather into lines, lines
 * into the name and data of an event, and a blank line dispatches that event; its type then
 * decides whether text or an output item is added, or the stream ends with an outcome or a
 * failure. The unfinished line, the pending event and the collected results stay in the object
 * between calls, so a chunk may end anywhere, even inside a UTF-8 character. Completion moves the
 * results out, which is why the object cannot be used again.
 */
#include "chat/chatgpt/wire/response_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/json_member.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/text.h"

namespace elvast::chatgpt {
namespace {

constexpr std::size_t kItemIdLimit = 128;
constexpr std::size_t kFunctionNameLimit = 64;
constexpr std::size_t kModelNameLimit = 256;

ApiError truncated() { return chatgpt_error("truncated"); }
ApiError too_large() { return chatgpt_error("limit"); }

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_word(std::string_view text, std::size_t limit) {
  return !text.empty() && text.size() <= limit && std::ranges::all_of(text, is_word_char);
}

// The view points into the Json value and is valid only while that value lives. A missing or
// non-string member reads as empty text, which the id and name checks then refuse.
std::string_view string_or_empty(const Json& value) {
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

// An unusable id is dropped instead of failing the item, because the item can be kept without it.
void copy_valid_id(const Json& item, Json& normalised) {
  const Json& id = json_member(item, "id");
  if (id.is_string() && is_item_id(id.get_ref<const std::string&>())) normalised["id"] = id;
}

// The JSON library stores integers as signed or unsigned, so both kinds are accepted. -1 fails the
// sign test, and 3.5 is a float and matches neither kind.
bool is_count(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

Json usage_record(const Json& response) {
  Json usage{{"reported", true}};
  const Json& model = json_member(response, "model");
  if (model.is_string() && is_model_name(model.get_ref<const std::string&>())) usage["model"] = model;
  const Json& reported = json_member(response, "usage");
  // A count that is absent or invalid is left out instead of being set to 0, so "not reported"
  // stays distinct from zero.
  for (std::string_view key : {"input_tokens", "output_tokens", "total_tokens"}) {
    if (const Json& count = json_member(reported, key); is_count(count)) usage[std::string(key)] = count;
  }
  const Json& cached = json_member(json_member(reported, "input_tokens_details"), "cached_tokens");
  if (is_count(cached)) usage["input_tokens_details"] = Json{{"cached_tokens", cached}};
  const Json& reasoning = json_member(json_member(reported, "output_tokens_details"), "reasoning_tokens");
  if (is_count(reasoning)) usage["output_tokens_details"] = Json{{"reasoning_tokens", reasoning}};
  return usage;
}

}  // namespace

bool is_item_id(std::string_view text) { return is_word(text, kItemIdLimit); }

bool is_model_name(std::string_view text) {
  return !text.empty() && text.size() <= kModelNameLimit && std::ranges::all_of(text, [](char c) {
           return is_word_char(c) || c == '.' || c == '/' || c == ':';
         });
}

std::vector<std::string> content_part_texts(const Json& parts) {
  std::vector<std::string> texts;
  if (!parts.is_array()) return texts;
  for (const Json& part : parts) {
    const Json& type = json_member(part, "type");
    // Comparing the Json value with a text is false for any other JSON type, so a part without a
    // text type is skipped here.
    if (type != "output_text" && type != "refusal") continue;
    if (const Json& text = json_member(part, "text"); text.is_string()) {
      texts.push_back(text.get<std::string>());
    } else if (const Json& refusal = json_member(part, "refusal"); refusal.is_string()) {
      texts.push_back(refusal.get<std::string>());
    }
  }
  return texts;
}

std::size_t count_function_calls(const Json& output) {
  if (!output.is_array()) return 0;
  return static_cast<std::size_t>(
      std::ranges::count_if(output, [](const Json& item) { return json_member(item, "type") == "function_call"; }));
}

ResponseStream::Step ResponseStream::feed(std::string_view chunk) {
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // The sum saturates at the maximum; a wrapped sum would be small and slip under the limit below.
  // The check comes before any parsing, so the chunk that passes the limit is refused whole.
  bytes_seen_ = chunk.size() > most - bytes_seen_ ? most : bytes_seen_ + chunk.size();
  if (bytes_seen_ > kStreamBytesLimit) return too_large();
  while (!chunk.empty()) {
    const auto end = chunk.find('\n');
    const std::string_view piece = chunk.substr(0, end);
    // Checked before the line is complete, so input without any newline cannot grow the buffer
    // past the limit.
    if (line_.size() + piece.size() > kStreamLineLimit) return too_large();
    line_.append(piece);
    if (end == std::string_view::npos) break;
    chunk.remove_prefix(end + 1);
    // line_ is emptied before the line is handled, so the next one starts clean. The first failure
    // or outcome returns at once and the rest of the chunk is not read, so a "[DONE]" after the
    // completion has no effect.
    if (auto step = take_line(std::exchange(line_, {}))) return std::move(*step);
  }
  return std::monostate{};
}

std::optional<ResponseStream::Step> ResponseStream::take_line(std::string line) {
  if (line.ends_with('\r')) line.pop_back();
  // UTF-8 is checked on whole lines, since a chunk may split a character. A newline byte never
  // occurs inside a multi-byte sequence, so cutting at newlines is sound.
  if (!is_valid_utf8(line)) return truncated();
  if (line.empty()) return dispatch();
  if (line.front() == ':') return std::nullopt;
  // Without a colon, find gives npos and substr takes the whole line as the field name, with an
  // empty value.
  const auto colon = line.find(':');
  const std::string_view field = std::string_view(line).substr(0, colon);
  std::string_view value = colon == std::string::npos ? std::string_view() : std::string_view(line).substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "event") {
    event_name_ = std::string(value);
  } else if (field == "data") {
    // Using >= leaves room for the newline added below. With data_ empty, a value of 2097151 bytes
    // passes and one of 2097152 fails.
    if (data_.size() + value.size() >= kEventDataLimit) return too_large();
    data_.append(value);
    data_.push_back('\n');
  }
  return std::nullopt;
}

std::optional<ResponseStream::Step> ResponseStream::dispatch() {
  // Every blank line counts, even one with no fields before it, so a stream of bare newlines is
  // bounded too.
  if (++events_seen_ > kStreamEventsLimit) return too_large();
  // Both are cleared before the early return below; otherwise the name of an event without data
  // would attach to the next one.
  const std::string data = std::exchange(data_, {});
  const std::string name = std::exchange(event_name_, {});
  if (data.empty()) return std::nullopt;
  // Trimming removes the newline that was appended after each data line, so the marker can match.
  if (trim_unicode(data) == "[DONE]") return truncated();
  auto event = read_json(data);
  if (!event) return truncated();
  const Json& type_member = json_member(*event, "type");
  // The event name stands in only when the JSON has no text type.
  const std::string type = type_member.is_string() ? type_member.get<std::string>() : name;
  if (!type.empty() && !name.empty() && type != name) return truncated();
  return act(type, *event);
}

std::optional<ResponseStream::Step> ResponseStream::act(std::string_view type, const Json& event) {
  if (type == "response.output_text.delta" || type == "response.refusal.delta") {
    if (auto error = append_text(event)) return std::move(*error);
    return std::nullopt;
  }
  if (type == "response.output_item.done") {
    if (auto error = accept_output_item(json_member(event, "item"))) return std::move(*error);
    return std::nullopt;
  }
  if (type == "response.completed") return complete(event);
  if (type == "response.incomplete") return chatgpt_error("incomplete");
  // These failures arrive inside the stream and carry no HTTP status of their own, so 502 is
  // passed as the status.
  if (type == "response.failed") return chatgpt_error_from_body(502, json_member(event, "response"));
  if (type == "error") return chatgpt_error_from_body(502, event);
  // Other event types are skipped, unlike an unknown output item type, which ends the request.
  return std::nullopt;
}

std::optional<ApiError> ResponseStream::append_text(const Json& event) {
  const Json& delta = json_member(event, "delta");
  if (!delta.is_string()) return truncated();
  const std::string& text = delta.get_ref<const std::string&>();
  if (text_.size() + text.size() > kReplyTextLimit) return too_large();
  text_ += text;
  return std::nullopt;
}

ResponseStream::Step ResponseStream::complete(const Json& event) {
  const Json& response = json_member(event, "response");
  if (json_member(response, "status") != "completed" || !json_member(response, "error").is_null()) {
    return chatgpt_error("incomplete");
  }
  Json usage = usage_record(response);
  const Json& output = json_member(response, "output");
  // The final list serves as a cross-check of the calls gathered from item events: one gathered
  // and two listed means an event was lost. Only the number is compared, and without an output
  // array the check is skipped.
  if (output.is_array() && count_function_calls(output) != function_calls_.size()) return truncated();
  // The text comes from the deltas alone; the text of message items stays in output_items_ and is
  // not added to it.
  return ResponseOutcome{std::move(text_), std::move(function_calls_), std::move(output_items_), std::move(usage)};
}

// Each accepted item is rebuilt from the members named here, so whatever else the service sent is
// not carried into the next request. Nothing is stored until all checks of the item have passed.
std::optional<ApiError> ResponseStream::accept_output_item(const Json& item) {
  const Json& type = json_member(item, "type");
  if (type == "function_call") {
    const std::string_view call_id = string_or_empty(json_member(item, "call_id"));
    const std::string_view name = string_or_empty(json_member(item, "name"));
    const std::string_view arguments = string_or_empty(json_member(item, "arguments"));
    if (!is_item_id(call_id) || !is_word(name, kFunctionNameLimit)) return truncated();
    if (arguments.size() > kArgumentsLimit || function_calls_.size() >= kFunctionCallsLimit) return too_large();
    // A call's result is matched to it by call_id, so two calls with the same one could not be
    // told apart.
    if (std::ranges::any_of(function_calls_, [&](const FunctionCall& held) { return held.call_id == call_id; })) {
      return truncated();
    }
    Json normalised{{"type", "function_call"}, {"call_id", call_id}, {"name", name}, {"arguments", arguments}};
    copy_valid_id(item, normalised);
    output_items_.push_back(std::move(normalised));
    function_calls_.push_back(FunctionCall{std::string(call_id), std::string(name), std::string(arguments)});
    return std::nullopt;
  }
  if (type == "reasoning") {
    if (output_items_.size() >= kOutputItemsLimit) return too_large();
    // The whole item is measured as JSON text, since its members have no limits of their own. An
    // item that cannot be written is refused in the same way.
    const auto text = write_json(item);
    if (!text || text->size() > kReasoningItemLimit) return too_large();
    const Json& summary = json_member(item, "summary");
    Json normalised{{"type", "reasoning"}, {"summary", summary.is_array() ? summary : Json::array()}};
    copy_valid_id(item, normalised);
    if (const Json& sealed = json_member(item, "encrypted_content"); sealed.is_string()) normalised["encrypted_content"] = sealed;
    output_items_.push_back(std::move(normalised));
    return std::nullopt;
  }
  if (type == "message") {
    std::string text;
    // All parts merge into a single output_text part, so "Hel" followed by the refusal "lo" is
    // kept as "Hello".
    for (const std::string& part : content_part_texts(json_member(item, "content"))) text += part;
    if (text.size() > kReplyTextLimit || output_items_.size() >= kOutputItemsLimit) return too_large();
    Json normalised{{"type", "message"},
                    {"role", "assistant"},
                    {"content", Json::array({Json{{"type", "output_text"}, {"text", std::move(text)}}})}};
    copy_valid_id(item, normalised);
    output_items_.push_back(std::move(normalised));
    return std::nullopt;
  }
  return chatgpt_error("network");
}

}  // namespace elvast::chatgpt
