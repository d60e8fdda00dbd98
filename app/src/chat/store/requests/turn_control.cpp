#include "chat/store/requests/turn_control.h"

#include <fmt/format.h>

#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/turn_requests.h"
#include "core/try.h"

namespace elvast::chat {
namespace {

std::expected<ChatTurn, ApiError> turn_of_conversation(ChatService& service, std::string_view conversation_id,
                                                       std::string_view turn_id) {
  auto turn = TRY(find_turn_locked(service.store, turn_id));
  if (turn.conversation_id != conversation_id) {
    return std::unexpected(api_error(404, "That turn is not in this conversation."));
  }
  return turn;
}

}  // namespace

std::expected<Json, ApiError> stop_turn(ChatService& service, std::string_view conversation_id,
                                        std::string_view turn_id) {
  auto turn = TRY(turn_of_conversation(service, conversation_id, turn_id));
  if (turn.state == "running") {
    if (service.delivery && service.delivery->runner_alive().alive) {
      TRY(request_turn_stop(service.store, turn_id));
    } else {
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
  auto turn = TRY(turn_of_conversation(service, conversation_id, turn_id));
  Json view = turn_json(turn);
  view["manifest"] = turn.manifest;
  view["prompt"] = turn.prompt;
  view["system"] = turn.system;
  view["partial"] = turn.partial ? Json(*turn.partial) : Json(nullptr);
  return view;
}

}  // namespace elvast::chat
