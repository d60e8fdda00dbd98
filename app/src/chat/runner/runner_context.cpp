/*
 * Gives the runner's work its log line, its check for a stop request, its activity entries and its
 * stored usage. Failed reads are not reported to the caller: the stop flag stays as it was, the
 * consultation entry is left out and the usage reads as an empty object.
 */
#include "chat/runner/runner_context.h"

#include <fmt/format.h>

#include "chat/store/tables/consultation.h"
#include "chat/store/tables/turn_requests.h"
#include "core/log_line.h"

namespace elvast::chat {

void append_chat_runner_log(const std::filesystem::path& chat_folder, std::string_view text) {
  append_log_line(chat_folder / "runner.log", fmt::format("chat {}", text));
}

// Only ever raises the flag, so a stop seen once holds for later polls that find no request.
bool poll_turn_stop(const ChatRunnerContext& context, std::string_view turn_id, std::atomic<bool>& stop) {
  auto requests = take_turn_requests(context.service->store, turn_id);
  if (requests && std::find(requests->begin(), requests->end(), "stop") != requests->end()) stop = true;
  return stop;
}

void record_turn_activity(const ChatRunnerContext& context, const ChatTurn& turn, std::string_view kind,
                          std::string_view state) {
  auto& agents = context.service->agents;
  if (!agents) return;
  Json reference = {{"kind", kind}, {"conversationId", turn.conversation_id}, {"turnId", turn.id}, {"status", state}};
  // Choosing between a member and a fresh null makes a temporary copy, which the const reference
  // keeps alive until the function ends.
  const Json& preparation = turn.manifest.is_object() && turn.manifest.contains("preparationId")
                                ? turn.manifest["preparationId"]
                                : Json(nullptr);
  if (preparation.is_string()) reference["contextId"] = preparation;
  agents->record_activity(turn.agent_id, reference);
  // A consultation is also recorded for the agent that asked, with the answering agent as the
  // other side; any kind but "turn.completed" counts as failed.
  if (turn.kind != "consult") return;
  auto consultation = find_consultation_by_turn_locked(context.service->store, turn.id);
  if (!consultation || !*consultation) return;
  const auto& found = **consultation;
  agents->record_activity(found.sender_id, {{"kind", kind == "turn.completed" ? "consultation.completed" : "consultation.failed"},
                                            {"conversationId", turn.conversation_id},
                                            {"consultationId", found.id},
                                            {"otherAgentId", found.recipient_id},
                                            {"turnId", turn.id},
                                            {"status", state}});
}

Json stored_turn_usage(const ChatRunnerContext& context, std::string_view turn_id) {
  auto turn = find_turn_locked(context.service->store, turn_id);
  if (!turn || turn->usage.is_null()) return Json::object();
  return turn->usage;
}

}  // namespace elvast::chat
