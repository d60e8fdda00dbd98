/*
 * Lets the person stop a turn, retry one that ended without a reply, or see what was prepared for
 * it. Each request first finds the turn and checks that it belongs to the conversation, so an id
 * from another conversation answers 404. Stop and retry then choose by the turn's state, change it
 * through the turn tables and read it again for the answer. Retry makes its checks before it
 * queues anything, and asks for the runner last.
 */
#include "chat/store/requests/turn_control.h"

#include <fmt/format.h>

#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/consultation.h"
#include "chat/store/tables/turn_requests.h"
#include "core/json_member.h"
#include "core/try.h"

namespace elvast::chat {
namespace {

std::expected<ChatTurn, ApiError> locked_turn_of_conversation(ChatService& service, std::string_view conversation_id,
                                                              std::string_view turn_id) {
  auto turn = TRY(find_turn_locked(service.store, turn_id));
  if (turn.conversation_id != conversation_id) {
    return std::unexpected(api_error(404, "That turn is not in this conversation."));
  }
  return turn;
}

// A replied turn has its answer, and a queued or running one is still under way, so none of them
// is retried.
bool may_retry(std::string_view state) {
  return state == "blocked" || state == "interrupted" || state == "failed" || state == "canceled";
}

// The turn's prepared context and, for a consultation, its exchange and the
// two agents' right to consult must all still hold.
std::expected<void, ApiError> check_still_prepared(ChatService& service, const ChatTurn& turn) {
  if (!service.agents) return std::unexpected(api_error(503, "The agent's current preparation and access cannot be checked."));
  TRY(service.agents->verify_preparation(turn.agent_id, turn.manifest));
  // Only a consultation involves a second agent; for other kinds the preparation check is enough.
  if (turn.kind != "consult") return {};
  auto consultation = TRY(find_consultation_by_turn_locked(service.store, turn.id));
  if (!consultation) return std::unexpected(api_error(409, "This consultation has no committed exchange."));
  // The right to consult is asked for again because the access may have changed since the exchange
  // was committed.
  return service.agents->consult_access(consultation->sender_id, consultation->recipient_id);
}

// The ChatGPT account a retried ChatGPT turn runs as; none for Claude Code.
std::expected<std::optional<std::string>, ApiError> retry_account(ChatService& service, const ChatTurn& turn) {
  // Any provider other than "chatgpt" takes this branch and needs the Claude Code program; the
  // empty account tells requeue_turn that there is none to record.
  if (json_member(json_member(turn.manifest, "model"), "provider") != "chatgpt") {
    if (!find_claude_code(service)) return std::unexpected(api_error(503, "Claude Code was not found on this computer."));
    return std::nullopt;
  }
  const Json status = current_chatgpt_status(service);
  if (json_member(status, "signedIn") != true) {
    return std::unexpected(api_error(503, "Connect your ChatGPT plan before retrying this turn."));
  }
  const Json& active = json_member(status, "activeAccount");
  // Being signed in is not enough: without a non-empty account id there is nothing for the turn to
  // run as.
  if (!active.is_string() || active.get_ref<const std::string&>().empty()) {
    return std::unexpected(api_error(503, "Select a connected ChatGPT account before retrying this turn."));
  }
  return active.get<std::string>();
}

}  // namespace

// Refusals up to requeue_turn leave the turn as it was, since that call is the first to change it.
std::expected<Json, ApiError> retry_turn(ChatService& service, std::string_view conversation_id,
                                         std::string_view turn_id) {
  auto turn = TRY(find_turn_locked(service.store, turn_id));
  if (turn.conversation_id != conversation_id) return std::unexpected(api_error(404, "That turn is not in this conversation."));
  if (!may_retry(turn.state)) {
    return std::unexpected(api_error(
        409, fmt::format("This turn is {}; only a blocked, interrupted, failed or canceled turn is retried.", turn.state)));
  }
  if (turn.kind == "job") return std::unexpected(api_error(409, "A job's context is a record; resume the job itself."));
  TRY(check_still_prepared(service, turn));
  // Checked before queueing: without delivery there is no runner to ask for, and the turn would be
  // left waiting.
  if (!service.delivery) {
    return std::unexpected(api_error(503, "Devices on this computer is not open; nothing can run an agent here."));
  }
  const auto account = TRY(retry_account(service, turn));
  // The active account is only offered here. A turn that already names acct-a is refused while
  // acct-b is active, and a turn that names none takes acct-b.
  TRY(requeue_turn(service.store, turn_id, account));
  // The turn is queued before the runner is asked for: a runner that fails
  // to start now still finds it later.
  if (service.auto_start_runner) TRY(service.delivery->start_background_runner());
  return turn_json(TRY(find_turn_locked(service.store, turn_id)));
}

std::expected<Json, ApiError> stop_turn(ChatService& service, std::string_view conversation_id,
                                        std::string_view turn_id) {
  auto turn = TRY(locked_turn_of_conversation(service, conversation_id, turn_id));
  if (turn.state == "running") {
    // A live runner is only asked to stop, so the turn answered below may still read "running".
    if (service.delivery && service.delivery->runner_alive().alive) {
      TRY(request_turn_stop(service.store, turn_id));
    } else {
      // With no runner alive nobody would act on a stop request, so the turn is ended here.
      TRY(finish_turn(service.store, turn_id, "interrupted", "The runner was not going; nothing is answering now.",
                      std::nullopt, std::nullopt));
    }
  } else if (turn.state == "queued") {
    TRY(cancel_queued_turn(service.store, turn_id));
  } else {
    return std::unexpected(api_error(409, fmt::format("This turn already ended ({}).", turn.state)));
  }
  return turn_json(TRY(find_turn_locked(service.store, turn_id)));
}

std::expected<Json, ApiError> turn_context_view(ChatService& service, std::string_view conversation_id,
                                                std::string_view turn_id) {
  auto turn = TRY(locked_turn_of_conversation(service, conversation_id, turn_id));
  Json view = turn_json(turn);
  view["manifest"] = turn.manifest;
  view["prompt"] = turn.prompt;
  view["system"] = turn.system;
  // The key is present even without a partial answer, as null, so a reader can tell none from an
  // empty text.
  view["partial"] = turn.partial ? Json(*turn.partial) : Json(nullptr);
  return view;
}

}  // namespace elvast::chat
