/*
 * Carries on the exchange as a growing list of input: the prompt, then for each round the
 * response's own items followed by an output for each call. A response without calls ends it as
 * done; a stop, a limit or a failed request ends it earlier. Token counts are summed over the
 * requests, and progress is saved after each batch of calls.
 */
#include "chat/runner/chatgpt_rounds.h"

#include <fmt/format.h>

#include "capabilities/capability_table.h"
#include "capabilities/tool_call.h"
#include "chat/chatgpt/chatgpt_requests.h"
#include "chat/runner/chat_tool_calls.h"
#include "chat/store/tables/chat_turn.h"
#include "core/timestamp.h"

namespace elvast::chat {
namespace {

// Checked only at the top of a round, so a request or a batch of calls already under way can run
// past it.
constexpr auto kRoundsLimit = std::chrono::seconds(600);

// Without agents, or when the lookup fails, the answer is none, so an error never widens what the
// agent may do.
std::string memory_access_of(const ChatRunnerContext& context, std::string_view agent_id) {
  if (!context.service->agents) return "none";
  auto access = context.service->agents->memory_access(agent_id);
  return access ? *access : "none";
}

// A turn shows its progress on the turn; a curation review, which belongs to
// no conversation, on its run.
void report_progress(const ChatRunnerContext& context, const RoundContext& round, int calls) {
  const std::string_view plural = calls == 1 ? "" : "s";
  if (round.conversation_id) {
    const std::string message = fmt::format("Working in Memory ({} tool call{}).", calls, plural);
    // Progress is only for show, so a failed update does not disturb the round.
    [[maybe_unused]] auto noted = set_turn_state(context.service->store, round.progress_id, "running", message);
    return;
  }
  const std::string message = fmt::format("Reviewing ({} tool call{}).", calls, plural);
  [[maybe_unused]] auto noted = context.service->memory().write([&](DbConnection& c) {
    return memory::from_database(
        c.execute("UPDATE curation_runs SET state='running',message=?1,updated_at=?2 WHERE id=?3", message,
                  now_timestamp(), round.progress_id));
  });
}

}  // namespace

// Keeps a running sum for each counter: a held 100 and a reported 40 give 140. A missing, negative
// or non-integer report leaves the counter as it was, while an unusable held value counts as 0.
// The model is the last one reported.
void accumulate_usage(Json& usage, const Json& reported) {
  if (!usage.is_object()) usage = Json::object();
  for (const char* key : {"input_tokens", "output_tokens", "total_tokens"}) {
    if (!reported.is_object() || !reported.contains(key)) continue;
    const Json& added = reported[key];
    if (!added.is_number_integer() || added.get<std::int64_t>() < 0) continue;
    // Either branch yields a temporary copy that this reference keeps alive, so a missing key
    // reads as null and the sum starts from 0.
    const Json& held = usage.contains(key) ? usage[key] : Json(nullptr);
    const std::int64_t before = held.is_number_integer() && held.get<std::int64_t>() >= 0 ? held.get<std::int64_t>() : 0;
    usage[key] = before + added.get<std::int64_t>();
  }
  if (reported.is_object() && reported.contains("model") && reported["model"].is_string()) usage["model"] = reported["model"];
  usage["reported"] = true;
}

RoundsResult run_chatgpt_rounds(const ChatRunnerContext& context, const chatgpt::ChatgptSessions& sessions,
                                const RoundsRequest& request, const std::function<bool()>& stop, Clock& clock) {
  const RoundContext& round = request.round;
  Json tools = Json::array();
  for (auto& definition : capabilities::tool_definitions(request.offered)) tools.push_back(std::move(definition));
  capabilities::ToolContext tool_context =
      capabilities::agent_tool_context(round.agent_id, memory_access_of(context, round.agent_id), round.curator);
  tool_context.conversation_id = round.conversation_id;
  tool_context.message_id = round.message_id;
  tool_context.turn_id = round.progress_id;
  const capabilities::ToolTurn tool_turn{round.progress_id, round.agent_id, round.conversation_id};
  ChatToolCalls tool_calls(*context.service);

  const auto started = clock.now();
  Json input = Json::array({{{"role", "user"}, {"content", request.prompt}}});
  Json usage = Json::object();
  int calls = 0;
  int requests = 0;
  while (true) {
    if (stop()) return RoundsCanceled{};
    if (clock.now() - started > kRoundsLimit) return RoundsFailed{std::string(kTenMinutesMessage)};
    // After 8 responses that asked for calls no ninth request is sent; the calls of the eighth
    // have still run.
    if (requests >= kMostRequests) {
      return RoundsBlocked{{"tool-round-limit",
                            "The agent used its 8 rounds of Memory tools without finishing its reply. What it changed is in "
                            "Memory.",
                            "Send a new message to continue, or check Memory for what was done."}};
    }
    auto response = chatgpt::request_chatgpt_response(sessions, request.account_id, request.model.value_or(""),
                                                      request.effort, request.instructions, input, tools, stop);
    if (!response) {
      // A stop can itself make the request fail, so it is asked about first to tell a cancel from
      // a real failure.
      if (stop()) return RoundsCanceled{};
      return RoundsBlocked{{"chatgpt-request-failed", response.error().message,
                            "Check your ChatGPT connection and plan usage, then retry."}};
    }
    ++requests;
    accumulate_usage(usage, response->usage);
    if (response->function_calls.empty()) {
      usage["rounds"] = requests;
      return RoundsDone{std::move(response->text), std::move(usage), calls};
    }
    // The function_call items must be in the input ahead of their outputs, which are matched to
    // them by call_id.
    for (auto& item : response->output_items) input.push_back(std::move(item));
    for (const auto& call : response->function_calls) {
      if (stop()) return RoundsCanceled{};
      // The count runs on across rounds and includes repeated calls; the 25th ends the turn before
      // it runs.
      if (++calls > kMostToolCalls) {
        return RoundsBlocked{{"tool-call-limit", "The agent asked for more than 24 tool calls in one turn.",
                              "Send a new message to continue."}};
      }
      // Each (turn, call id) runs once; a repeated call is answered from
      // its recorded outcome without running again.
      std::string output = capabilities::run_tool_call(tool_calls, tool_turn, tool_context, request.offered,
                                                       tool_call_of(call), calls);
      input.push_back({{"type", "function_call_output"}, {"call_id", call.call_id}, {"output", std::move(output)}});
    }
    report_progress(context, round, calls);
  }
}

}  // namespace elvast::chat
