/*
 * Builds the JSON body of a streamed Responses call, posts it and turns the answer into an outcome
 * or a failure. The receiver picks its path from the status in the head: a 2xx answer goes through
 * the event stream reader, and any other is gathered as an error body. After the exchange, result
 * combines how the transfer ended with what the receiver holds. Each call uses a fresh receiver,
 * since its stream reader cannot be used twice.
 */
#include "chat/chatgpt/wire/responses_request.h"

#include <variant>

#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/json_reader.h"
#include "core/json_writer.h"

namespace elvast::chatgpt {
namespace {

// Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where it is
// unsigned, they fail the second.
bool is_visible_ascii(std::string_view text) {
  for (char c : text) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// Only the media type counts, without regard to case: "Text/Event-Stream; charset=utf-8" passes.
// Without a semicolon, find gives npos and the whole value is compared.
bool is_event_stream(std::optional<std::string_view> content_type) {
  if (!content_type || !is_visible_ascii(*content_type)) return false;
  std::string_view media = content_type->substr(0, content_type->find(';'));
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  constexpr std::string_view expected = "text/event-stream";
  if (media.size() != expected.size()) return false;
  for (std::size_t i = 0; i < media.size(); ++i) {
    const char c = media[i] >= 'A' && media[i] <= 'Z' ? char(media[i] + 32) : media[i];
    if (c != expected[i]) return false;
  }
  return true;
}

// A 2xx answer feeds the event stream as it arrives; any other status is
// collected (2 MiB at most) and read as the service's error.
class StreamReceiver final : public AnswerReceiver {
 public:
  Reception head(const HttpHead& head) override {
    // Set before any chunk arrives, because chunk and result both choose their path by it.
    success_ = head.status >= 200 && head.status <= 299;
    if (!success_) return error_body_.head(head);
    if (!is_event_stream(head.header("Content-Type"))) return Reception::fail(chatgpt_error("truncated"));
    return Reception::more();
  }

  Reception chunk(std::string_view bytes) override {
    if (!success_) return error_body_.chunk(bytes);
    ResponseStream::Step step = stream_.feed(bytes);
    if (auto* error = std::get_if<ApiError>(&step)) return Reception::fail(std::move(*error));
    if (auto* outcome = std::get_if<ResponseOutcome>(&step)) {
      outcome_ = std::move(*outcome);
      return Reception::done();
    }
    return Reception::more();
  }

  // The order of the checks matters. success_ is also false when no head came, so that case must
  // be handled before the error body is read. A transfer that broke after the outcome was complete
  // still gives the outcome.
  std::expected<ResponseOutcome, ApiError> result(const Transfer& transfer) {
    if (transfer.outcome == Transfer::Outcome::failed) return std::unexpected(transfer.error);
    if (transfer.outcome == Transfer::Outcome::no_answer) return std::unexpected(chatgpt_error("network"));
    if (!success_) {
      if (transfer.outcome == Transfer::Outcome::broken_body) return std::unexpected(chatgpt_error("network"));
      // A body that is not JSON is passed on as null, which leaves the status to go by.
      auto value = read_json(error_body_.bytes());
      return std::unexpected(chatgpt_error_from_body(error_body_.status(), value ? *value : Json(nullptr)));
    }
    if (!outcome_) return std::unexpected(chatgpt_error("truncated"));
    return std::move(*outcome_);
  }

 private:
  bool success_ = false;
  ResponseStream stream_;
  std::optional<ResponseOutcome> outcome_;
  LimitedBody error_body_{kAnswerLimit};
};

}  // namespace

Json responses_request_body(const ResponsesCall& call) {
  Json body{{"input", call.input},   {"instructions", call.instructions}, {"model", call.model},
            {"store", false},        {"stream", true}};
  if (call.effort) body["reasoning"] = Json{{"effort", *call.effort}};
  if (call.tools.is_array() && !call.tools.empty()) {
    body["tools"] = call.tools;
    body["tool_choice"] = "auto";
    body["parallel_tool_calls"] = false;
    // Asks for the encrypted reasoning, which the stream reader keeps on reasoning items so that
    // they can be sent back; with store false the service does not hold the response for later
    // calls.
    body["include"] = Json::array({"reasoning.encrypted_content"});
  }
  return body;
}

std::expected<ResponseOutcome, ApiError> stream_chatgpt_response(ChatgptHttpClient& client,
                                                                 std::string_view access_token,
                                                                 const ResponsesCall& call) {
  auto body = write_json(responses_request_body(call));
  // Nothing has been sent at this point; a body that cannot be written is reported like a failed
  // connection.
  if (!body) return std::unexpected(chatgpt_error("network"));
  const HttpRequest request{
      .method = "POST",
      .address = client.services().responses_address(),
      .headers = {{"Authorization", "Bearer " + std::string(access_token)},
                  {"Content-Type", "application/json"},
                  {"Accept", "text/event-stream"}},
      .body = std::move(*body),
      .timeout = std::nullopt,
  };
  StreamReceiver receiver;
  const Transfer transfer = client.exchange(request, receiver);
  return receiver.result(transfer);
}

}  // namespace elvast::chatgpt
