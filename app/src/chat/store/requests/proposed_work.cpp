/*
 * Settles the person's answer to proposed work, which is kept as the "work" object of a turn's
 * manifest. Both answers take the same path: refuse a body with fields, find the turn in its
 * conversation, check the work's status on that copy, then edit the copy and write it with
 * move_turn_work, naming the statuses it may leave. Allowing also makes the grants before that
 * write and hands the work on for dispatch after it.
 */
#include "chat/store/requests/proposed_work.h"

#include "chat/store/tables/chat_turn.h"
#include "core/json_member.h"
#include "core/timestamp.h"
#include "core/try.h"

namespace elvast::chat {
namespace {

constexpr std::string_view kNotAwaitingPermission = "This work is not waiting for your permission.";
constexpr std::string_view kNotAwaitingDecision = "This work is not waiting for your decision.";

// Only an empty JSON object passes: null, an array or {"a":1} is answered with 400 and the
// caller's text.
std::expected<void, ApiError> no_fields(const Json& body, std::string_view refusal) {
  if (!body.is_object() || !body.empty()) return std::unexpected(api_error(400, std::string(refusal)));
  return {};
}

// Answers a copy, so no read is open by the time a need is granted; the agents store takes the
// Memory store's lock itself and that lock does not re-enter.
std::expected<ChatTurn, ApiError> turn_of_conversation(ChatService& service, std::string_view conversation_id,
                                                       std::string_view turn_id) {
  ChatTurn turn = TRY(service.memory().read([&](DbConnection& c) { return find_turn(c, service.account_id, turn_id); }));
  if (turn.conversation_id != conversation_id) {
    return std::unexpected(api_error(404, "That turn is not in this conversation."));
  }
  return turn;
}

// A manifest without a work object gives {}, whose status reads as null, so both callers refuse
// with their 409.
Json work_of(const ChatTurn& turn) {
  const Json& work = json_member(turn.manifest, "work");
  return work.is_object() ? work : Json::object();
}

std::expected<void, ApiError> grant_need(ChatService& service, std::string_view need, const std::string& worker) {
  if (need == "agent") return service.agents->allow_project_work(worker);
  if (need == "grant") {
    // Delivery names the folder and the hook grants it, so one without the other is not enough.
    if (!service.project_folder_hook || !service.delivery) {
      return std::unexpected(api_error(503, "The project folders can only be granted in Devices on this computer."));
    }
    return service.project_folder_hook(service.delivery->projects_work_folder());
  }
  // An unknown need ends the whole allowance; skipping it would let the work go on without
  // something it asked for.
  return std::unexpected(api_error(409, "Unknown permission “" + std::string(need) + "”."));
}

}  // namespace

std::expected<Json, ApiError> allow_proposed_work(ChatService& service, std::string_view conversation_id,
                                                  std::string_view turn_id, const Json& body) {
  TRY(no_fields(body, "Allowing work takes no fields."));
  const ChatTurn turn = TRY(turn_of_conversation(service, conversation_id, turn_id));
  Json work = work_of(turn);
  if (work.value("status", Json()) != "awaiting-permission") {
    return std::unexpected(api_error(409, std::string(kNotAwaitingPermission)));
  }
  // Entries that are not strings are dropped here, which is what lets the loop below take each
  // need by string reference. With no list there is nothing to grant and the work goes straight to
  // "proposed".
  Json needs = Json::array();
  if (const Json& listed = json_member(work, "needs"); listed.is_array()) {
    for (const Json& need : listed) {
      if (need.is_string()) needs.push_back(need);
    }
  }
  // The work may name another agent to carry it out; otherwise the turn's own agent is given the
  // access.
  const Json& named = json_member(work, "workerAgentId");
  const std::string worker = named.is_string() ? named.get<std::string>() : turn.agent_id;
  // Each need is granted at once; those granted before a refusal stay, and
  // the work keeps waiting so the person can allow again.
  for (const Json& need : needs) TRY(grant_need(service, need.get_ref<const std::string&>(), worker));
  work["status"] = "proposed";
  work["allowedAt"] = now_timestamp();
  work["needs"] = Json::array();
  // A decline that landed while the needs were granted stands.
  TRY(move_turn_work(service.store, turn.id, work, {"awaiting-permission"}, kNotAwaitingPermission));
  // Dispatch follows the write, so the stored work already reads "proposed"; the turn is read
  // again afterwards so that the answer is not the older copy.
  if (service.turn_work) service.turn_work->dispatch_proposed_work(service, conversation_id);
  return turn_json(TRY(find_turn_locked(service.store, turn.id)));
}

std::expected<Json, ApiError> decline_proposed_work(ChatService& service, std::string_view conversation_id,
                                                    std::string_view turn_id, const Json& body) {
  TRY(no_fields(body, "Declining work takes no fields."));
  const ChatTurn turn = TRY(turn_of_conversation(service, conversation_id, turn_id));
  Json work = work_of(turn);
  const Json status = work.value("status", Json());
  // Work already allowed stands at "proposed" and can still be declined until it moves to another
  // status.
  if (status != "awaiting-permission" && status != "proposed") {
    return std::unexpected(api_error(409, std::string(kNotAwaitingDecision)));
  }
  work["status"] = "declined";
  work["endedAt"] = now_timestamp();
  // Checked again where it is written: work that started meanwhile is no
  // longer the person's to decline.
  TRY(move_turn_work(service.store, turn.id, work, {"awaiting-permission", "proposed"}, kNotAwaitingDecision));
  return turn_json(TRY(find_turn_locked(service.store, turn.id)));
}

}  // namespace elvast::chat
