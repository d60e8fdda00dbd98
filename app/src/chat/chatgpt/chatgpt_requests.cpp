#include "chat/chatgpt/chatgpt_requests.h"

#include "chat/chatgpt/chatgpt_tokens.h"
#include "chat/chatgpt/wire/call_watch.h"
#include "chat/chatgpt/wire/chatgpt_error.h"
#include "chat/chatgpt/wire/chatgpt_http.h"
#include "chat/chatgpt/wire/model_entry.h"
#include "chat/chatgpt/wire/responses_request.h"
#include "core/json_writer.h"
#include "core/try.h"

namespace elvast::chatgpt {
namespace {


// Nothing while `account` is still the current account; else "cancelled",
// or the failure to read the state.
std::optional<ApiError> account_changed(const ChatgptSessions& sessions, const Account& account) {
  auto state = read_chatgpt_state(sessions);
  if (!state) return std::move(state).error();
  if (!account_still_current(*state, account)) return chatgpt_error("cancelled");
  return std::nullopt;
}

// The account's provider entries, as the service lists them.
std::expected<Json, ApiError> request_model_list(const ChatgptSessions& sessions, ChatgptHttpClient& client,
                                                 const Account& account) {
  if (!account.tokens) return std::unexpected(chatgpt_error("signin_required"));
  const Json answer = TRY(client.send_json(HttpRequest{
      .address = sessions.services().models_address(),
      .headers = {{"Authorization", "Bearer " + account.tokens->access}},
  }));
  if (auto changed = account_changed(sessions, account)) return std::unexpected(std::move(*changed));
  if (!answer.is_object() || !answer.contains("models") || !answer["models"].is_array()) {
    return std::unexpected(chatgpt_error("model"));
  }
  return answer["models"];
}

struct ResponsesTurn {
  std::optional<std::string> expected_account;
  std::string model;
  std::optional<std::string> effort;
  std::string instructions;
  Json input;
  Json tools;
};

// The account's entry for the model the turn asks for. No model asked for
// means the account's default: the first model the service lists for it, the
// one the model choice puts first, since the service takes no request
// without a model.
const Json* model_entry_for(const Json& entries, const std::string& model) {
  for (const Json& candidate : entries) {
    if (model.empty() ? is_listed_model(candidate) : candidate.is_object() && candidate.value("slug", Json()) == model)
      return &candidate;
  }
  return nullptr;
}

// The model must be one of the account's, and a given effort one it takes.
std::expected<ResponseOutcome, ApiError> send_responses(const ChatgptSessions& sessions, ChatgptHttpClient& client,
                                                        const Account& account, const ResponsesTurn& turn) {
  const Json entries = TRY(request_model_list(sessions, client, account));
  const Json* entry = model_entry_for(entries, turn.model);
  if (!entry) return std::unexpected(chatgpt_error("model"));
  std::optional<std::string> effort;
  if (turn.effort && !turn.effort->empty() && *turn.effort != "default") {
    TRY(check_reasoning_effort(*entry, *turn.effort));
    effort = turn.effort;
  }
  if (!account.tokens) return std::unexpected(chatgpt_error("signin_required"));
  const ResponsesCall call{(*entry)["slug"].get<std::string>(), turn.instructions, turn.input, effort, turn.tools};
  return stream_chatgpt_response(client, account.tokens->access, call);
}

// The Responses call for the active account, re-checked every 250 ms and
// once more at its end: an account switched, signed out or signed in again
// meanwhile makes the call "cancelled" and its result is dropped.
std::expected<ResponseOutcome, ApiError> guarded_responses(const ChatgptSessions& sessions, CallWatch& watch,
                                                           const ResponsesTurn& turn) {
  ChatgptHttpClient client = TRY(ChatgptHttpClient::create(sessions.services(), kRequestDeadline, &watch));
  const Account account = TRY(ensure_fresh_chatgpt_account(sessions, client, turn.expected_account));
  std::expected<ResponseOutcome, ApiError> outcome;
  {
    auto guard = watch.every(kAccountInterval, [&] { return account_changed(sessions, account); });
    outcome = send_responses(sessions, client, account, turn);
  }
  if (auto changed = account_changed(sessions, account)) return std::unexpected(std::move(*changed));
  return outcome;
}

// Runs the request with the caller's stop check every 100 ms and a deadline
// of 180 s, both looked at before the request's own progress.
std::expected<ResponseOutcome, ApiError> await_chatgpt_request(const ChatgptSessions& sessions,
                                                               const ResponsesTurn& turn, const CancelCheck* cancel) {
  CallWatch watch(sessions.clock());
  std::optional<CallWatch::Scope> stop;
  if (cancel) {
    stop.emplace(watch.every(kCancelInterval, [cancel]() -> std::optional<ApiError> {
      if ((*cancel)()) return chatgpt_error("cancelled");
      return std::nullopt;
    }));
  }
  auto deadline = watch.after(kRequestDeadline, [] { return std::optional(chatgpt_error("timeout")); });
  auto outcome = guarded_responses(sessions, watch, turn);
  // A stop or the deadline that came while the last steps ran still wins.
  if (auto late = watch.run_due()) return std::unexpected(std::move(*late));
  return outcome;
}

// The bytes a request would send of its own: the instructions and every
// input item as compact JSON.
std::expected<void, ApiError> check_request_size(const std::string& instructions, const Json& input) {
  std::size_t size = instructions.size();
  for (const Json& item : input) {
    auto text = write_json(item);
    if (!text) return std::unexpected(chatgpt_error("network"));
    size += text->size();
    if (size > kRequestSizeLimit) return std::unexpected(chatgpt_error("limit"));
  }
  if (size > kRequestSizeLimit) return std::unexpected(chatgpt_error("limit"));
  return {};
}

}  // namespace

std::expected<Json, ApiError> fetch_chatgpt_models(const ChatgptSessions& sessions) {
  ChatgptHttpClient client = TRY(ChatgptHttpClient::create(sessions.services(), kModelListLimit, nullptr));
  const Account account = TRY(ensure_fresh_chatgpt_account(sessions, client, std::nullopt));
  const Json entries = TRY(request_model_list(sessions, client, account));
  Json models = Json::array();
  for (const Json& entry : entries) {
    if (is_listed_model(entry)) models.push_back(chatgpt_model_entry(entry));
  }
  return models;
}

std::expected<TextReply, ApiError> complete_text_with_chatgpt(const ChatgptSessions& sessions, const std::string& model,
                                                              const std::optional<std::string>& effort,
                                                              const std::string& instructions, const std::string& text) {
  const Json input = Json::array({Json{{"role", "user"}, {"content", text}}});
  TRY(check_request_size(instructions, input));
  const ResponsesTurn turn{std::nullopt, model, effort, instructions, input, Json::array()};
  ResponseOutcome outcome = TRY(await_chatgpt_request(sessions, turn, nullptr));
  if (!outcome.function_calls.empty()) return std::unexpected(chatgpt_error("network"));
  return TextReply{std::move(outcome.text), std::move(outcome.usage)};
}

std::expected<ResponseOutcome, ApiError> request_chatgpt_response(
    const ChatgptSessions& sessions, const std::optional<std::string>& expected_account, const std::string& model,
    const std::optional<std::string>& effort, const std::string& instructions, const Json& input_items,
    const Json& tools, const CancelCheck& cancel) {
  const Json input = input_items.is_array() ? input_items : Json::array();
  TRY(check_request_size(instructions, input));
  if (cancel && cancel()) return std::unexpected(chatgpt_error("cancelled"));
  const ResponsesTurn turn{expected_account, model, effort, instructions, input,
                           tools.is_array() ? tools : Json::array()};
  return await_chatgpt_request(sessions, turn, cancel ? &cancel : nullptr);
}

}  // namespace elvast::chatgpt
