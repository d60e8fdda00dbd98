/*
 * Lets the agent of one conversation put a question to another agent. The request is checked, then
 * an exchange conversation is created holding both agents and the question, a turn is prepared for
 * the recipient, the consultation is recorded, and the runner is woken. These are separate steps,
 * and the exchange id ties them together: a repeat with the same id returns the recorded
 * consultation, or picks up an exchange that was left without one. The hourly limit is counted per
 * origin conversation.
 */
#include "chat/store/requests/consultation_request.h"

#include <fmt/format.h>

#include "chat/store/requests/conversation_requests.h"
#include "chat/store/service/conversation_summary.h"
#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/consultation.h"
#include "chat/store/tables/conversation.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"

namespace elvast::chat {

using memory::from_database;

namespace {

// A request that has passed its checks. exchange_id is both the id of the exchange conversation
// and the key by which a repeated request is recognized.
struct ConsultRequest {
  std::string question;
  std::string agent_id;
  std::string exchange_id;
};

std::expected<ConsultRequest, ApiError> read_consult(const Json& body) {
  TRY(only_members(body, {"agentId", "text", "id"}, "Provide the agent to consult and the question."));
  const Json& text = json_member(body, "text");
  // Text that is not a string is read as empty and so gets the same 400 as a blank question.
  std::string question = trim_unicode(text.is_string() ? text.get_ref<const std::string&>() : "");
  // The size is counted in bytes after trimming: 65,536 bytes still pass, one more does not. A
  // character outside ASCII takes up more than one of them.
  if (question.empty() || question.size() > 65'536) {
    return std::unexpected(api_error(400, "Write the question for the agent, up to 64 KiB."));
  }
  const Json& agent = json_member(body, "agentId");
  // A malformed id gets a 404, answered as an agent that does not exist.
  if (!agent.is_string() || !is_uuid_text(agent.get_ref<const std::string&>())) {
    return std::unexpected(api_error(404, "Agent not found in your account."));
  }
  const Json& id = json_member(body, "id");
  std::string exchange_id;
  // Without an id a new one is made, so sending such a request twice asks twice. Only a caller
  // that supplies its own id can repeat a request without a second exchange.
  if (id.is_null()) {
    exchange_id = new_uuid_string();
  } else if (id.is_string() && is_uuid_text(id.get_ref<const std::string&>())) {
    exchange_id = id.get<std::string>();
  } else {
    return std::unexpected(api_error(400, "Provide a unique request ID."));
  }
  return ConsultRequest{std::move(question), agent.get<std::string>(), std::move(exchange_id)};
}

// The agent of the origin conversation, else the main agent.
std::expected<AgentRecord, ApiError> consulting_agent(ChatService& service, std::string_view origin_id) {
  if (auto bound = TRY(find_conversation_agent_locked(service.store, origin_id))) return service.agents->agent(*bound);
  auto main = TRY(service.agents->main_agent());
  if (!main) return std::unexpected(api_error(409, "Start this conversation with an agent before it consults another."));
  return std::move(*main);
}

// The recorded consultation of a repeated request; none when the exchange
// exists without one. 409 when the exchange asked another question or agent.
std::expected<std::optional<Json>, ApiError> find_replayed_consultation(ChatService& service,
                                                                        std::string_view exchange_id,
                                                                        std::string_view agent_id,
                                                                        std::string_view question) {
  return service.memory().read([&](DbConnection& c) -> std::expected<std::optional<Json>, ApiError> {
    std::optional<Json> kept;
    // The origin conversation's other consultations are of no interest here, so only one whose
    // exchange is exactly this id is kept.
    for (const auto& consultation : TRY(list_conversation_consultations(c, service.account_id, exchange_id))) {
      if (consultation.exchange_id == exchange_id) {
        kept = consultation_json(consultation);
        break;
      }
    }
    // The message with the lowest sequence is the question, because create_exchange_conversation
    // inserts it along with the conversation. It was stored trimmed, and the repeated question is
    // trimmed as well, so spaces around it make no difference.
    auto first = TRY(from_database(query_optional(
        c, "SELECT body FROM chat_messages WHERE conversation_id=?1 ORDER BY sequence LIMIT 1",
        [](const DbRow& row) { return row.text(0); }, exchange_id)));
    if (!first) return std::unexpected(memory::api_error_from_database(DbError{1, "the exchange has no question"}));
    auto participant = TRY(participant_id(c, exchange_id, "agent", agent_id));
    // Checked even when a consultation was found, so an id reused for another question gets a 409
    // and not somebody else's answer.
    if (!participant || *first != question) {
      return std::unexpected(api_error(409, "That consultation request ID belongs to a different question or agent."));
    }
    return kept;
  });
}

// Stores the conversation, both participants and the question within one write call. The sender
// goes in before the message, since the message needs the participant id that this returns.
std::expected<void, ApiError> create_exchange_conversation(ChatService& service, const std::string& exchange_id,
                                                           const std::string& title, std::string_view origin_id,
                                                           const std::string& sender_id,
                                                           const std::string& recipient_id,
                                                           const std::string& question) {
  return service.memory().write([&](DbConnection& c) -> std::expected<void, ApiError> {
    TRY(insert_conversation(c, service.account_id, exchange_id, title, "exchange", false, std::string(origin_id)));
    auto sender = TRY(insert_participant(c, exchange_id, "agent", sender_id));
    TRY(insert_participant(c, exchange_id, "agent", recipient_id));
    TRY(insert_message(c, service.account_id, NewMessage{exchange_id, sender, new_uuid_string(), question}));
    return {};
  });
}

// Asks for a single turn. An empty result means the conversation has none yet, which is different
// from a failed read.
std::expected<std::optional<ChatTurn>, ApiError> newest_turn_locked(ChatService& service,
                                                                    std::string_view conversation_id) {
  auto turns = TRY(service.memory().read(
      [&](DbConnection& c) { return recent_conversation_turns(c, service.account_id, conversation_id, 1); }));
  if (turns.empty()) return std::nullopt;
  return std::move(turns.front());
}

// Loads the conversation afresh on each call, so the summary reflects what was stored just before.
std::expected<Json, ApiError> exchange_summary(ChatService& service, std::string_view exchange_id,
                                               const AgentNames& names) {
  return service.memory().read([&](DbConnection& c) -> std::expected<Json, ApiError> {
    auto exchange = TRY(find_conversation(c, service.account_id, exchange_id));
    return conversation_summary(service, c, exchange, names);
  });
}

}  // namespace

std::expected<Json, ApiError> start_consultation(ChatService& service, std::string_view conversation_id,
                                                 const Json& body) {
  ConsultRequest request = TRY(read_consult(body));
  auto origin = TRY(service.memory().read(
      [&](DbConnection& c) { return find_conversation(c, service.account_id, conversation_id); }));
  // Only a writable conversation of kind "chat" may be the origin. Since an exchange has another
  // kind, a consulted agent cannot start a further consultation from within it.
  if (!origin.writable || origin.kind != "chat") {
    return std::unexpected(api_error(403, "A consultation starts from a conversation you are in, not from an exchange."));
  }
  AgentRecord sender = TRY(consulting_agent(service, conversation_id));
  AgentRecord recipient = TRY(service.agents->agent(request.agent_id));
  // Stands before the first write, so a refused pair of agents leaves no exchange behind.
  TRY(service.agents->consult_access(sender.id, recipient.id));
  const AgentNames names = agent_names_by_id(service.agents.get());

  bool exchange_exists = false;
  if (auto existing = service.memory().read(
          [&](DbConnection& c) { return find_conversation(c, service.account_id, request.exchange_id); })) {
    // An id already in use is accepted only for an exchange that began in this same conversation;
    // anything else is a conflict.
    if (existing->kind != "exchange" || existing->origin_id != conversation_id) {
      return std::unexpected(api_error(409, "That request ID is already in use."));
    }
    // A full repeat ends here with the stored consultation and the newest turn. It comes before
    // the hourly limit, so repeating a request is not refused by it, and neither a new turn nor a
    // new wake-up follows.
    if (auto replayed = TRY(find_replayed_consultation(service, request.exchange_id, request.agent_id, request.question))) {
      auto newest = TRY(newest_turn_locked(service, request.exchange_id));
      Json exchange = TRY(exchange_summary(service, request.exchange_id, names));
      return Json{{"consultation", std::move(*replayed)},
                  {"exchange", std::move(exchange)},
                  {"turn", newest ? turn_json(*newest) : Json(nullptr)}};
    }
    // The exchange is there but has no consultation, as when an earlier attempt ended between the
    // two. The work goes on with that exchange.
    exchange_exists = true;
  }
  const std::string cutoff = hour_ago_timestamp();
  // Counted before the exchange is created, so a refused request stores nothing new. Reaching the
  // limit is enough: with a limit of N, the request after N recent ones is refused. The same
  // cutoff is passed to record_consultation below.
  if (TRY(count_recent_consultations_locked(service.store, conversation_id, cutoff)) >= kMaxConsultationsPerHour) {
    return std::unexpected(api_error(
        429, fmt::format("This conversation has consulted other agents {} times in the last hour; wait before asking again.",
                         kMaxConsultationsPerHour)));
  }
  if (!exchange_exists) {
    const std::string title = first_chars(fmt::format("{} asked {}", sender.name, recipient.name), kMaxTitleChars);
    TRY(create_exchange_conversation(service, request.exchange_id, title, conversation_id, sender.id, recipient.id,
                                     request.question));
  }
  // A new exchange has no turn yet, but a resumed one may, and then that turn is used instead of
  // preparing a second.
  auto turn = TRY(newest_turn_locked(service, request.exchange_id));
  if (!turn) {
    // The exchange is already stored at this point, so a later repeat with the same id finds it
    // and continues from here.
    if (!service.turn_work) return std::unexpected(api_error(503, "Consultations cannot be answered in this process."));
    // The turn belongs to the exchange, while its history is taken from the origin conversation,
    // so the recipient sees what led to the question. The label names the agent that asks.
    turn = TRY(service.turn_work->prepare_turn(
        service, TurnPreparation{.conversation_id = request.exchange_id,
                                 .history_conversation_id = std::string(conversation_id),
                                 .agent = recipient,
                                 .kind = "consult",
                                 .request_message_id = std::nullopt,
                                 .request_text = request.question,
                                 .request_label = fmt::format("{} (another agent of the same person; the person "
                                                              "authorized this consultation) asks you",
                                                              sender.name),
                                 .sources = {},
                                 .history_messages = kConsultHistoryMessages,
                                 .history_characters = kConsultHistoryCharacters}));
  }
  Consultation stored = TRY(record_consultation(service.store,
                                                Consultation{.id = new_uuid_string(),
                                                             .origin_id = std::string(conversation_id),
                                                             .exchange_id = request.exchange_id,
                                                             .sender_id = sender.id,
                                                             .recipient_id = recipient.id,
                                                             .turn_id = turn->id,
                                                             .note_message_id = new_uuid_string(),
                                                             .noted = false,
                                                             .created_at = now_timestamp()},
                                                cutoff));
  // The turn is read back through the stored record, not taken from the local variable, so the
  // answer and the activity entries describe the turn the consultation really points to.
  ChatTurn answering = TRY(find_turn_locked(service.store, stored.turn_id));
  // Comes after the consultation is stored, because the runner refuses a turn of kind "consult"
  // for which it finds no consultation.
  wake_runner_for_turns(service);
  // Goes through the pair in both directions, so each agent gets an entry that names the other
  // one.
  for (auto [agent, other] : {std::pair{&sender, &recipient}, {&recipient, &sender}}) {
    service.agents->record_activity(agent->id, {{"kind", "consultation.created"},
                                                {"conversationId", request.exchange_id},
                                                {"consultationId", stored.id},
                                                {"otherAgentId", other->id},
                                                {"turnId", answering.id},
                                                {"status", answering.state}});
  }
  Json exchange = TRY(exchange_summary(service, request.exchange_id, names));
  return Json{{"consultation", consultation_json(stored)},
              {"exchange", std::move(exchange)},
              {"turn", turn_json(answering)}};
}

}  // namespace elvast::chat
