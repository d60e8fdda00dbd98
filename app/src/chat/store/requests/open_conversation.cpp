#include "chat/store/requests/open_conversation.h"

#include <set>

#include "chat/store/requests/chat_status.h"
#include "chat/store/requests/job_cards.h"
#include "chat/store/service/conversation_summary.h"
#include "chat/store/service/message_json.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/consultation.h"
#include "chat/store/tables/conversation.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {

using memory::from_database;

namespace {

struct Window {
  std::vector<ChatMessage> messages;
  Json previous_cursor = nullptr;
  Json next_cursor = nullptr;
};

std::expected<std::optional<std::int64_t>, ApiError> cursor_sequence(DbConnection& c, std::string_view conversation_id,
                                                                     const std::optional<std::string>& cursor) {
  if (!cursor) return std::nullopt;
  auto sequence = TRY(message_sequence(c, conversation_id, *cursor));
  if (!sequence) return std::unexpected(api_error(400, "That message cursor is unavailable."));
  return sequence;
}

std::expected<Window, ApiError> message_window(DbConnection& c, std::string_view conversation_id,
                                               const std::optional<std::string>& after,
                                               const std::optional<std::string>& before) {
  auto after_seq = TRY(cursor_sequence(c, conversation_id, after));
  auto before_seq = TRY(cursor_sequence(c, conversation_id, before));
  Window window;
  window.messages = TRY(page_messages(c, conversation_id, after_seq, before_seq, kMessageWindow + 1));
  const bool more = static_cast<std::int64_t>(window.messages.size()) > kMessageWindow;
  if (after) {
    if (more) window.messages.pop_back();
    if (more) window.next_cursor = window.messages.back().id;
  } else {
    if (more) window.messages.erase(window.messages.begin());
    if (more) window.previous_cursor = window.messages.front().id;
  }
  return window;
}

// The linked and origin conversations first, then those that link to or
// came from this one; never itself, never twice.
std::expected<Json, ApiError> related_conversations(ChatService& service, DbConnection& c,
                                                    const Conversation& conversation) {
  std::vector<std::string> ids;
  if (conversation.linked_id) ids.push_back(*conversation.linked_id);
  if (conversation.origin_id) ids.push_back(*conversation.origin_id);
  auto others = TRY(from_database(query_text_column(
      c,
      "SELECT id FROM chat_conversations WHERE account_id=?1 AND id!=?2 AND (linked_id=?2 OR origin_id=?2) "
      "ORDER BY updated_at DESC LIMIT 20",
      service.account_id, conversation.id)));
  ids.insert(ids.end(), others.begin(), others.end());
  Json related = Json::array();
  std::set<std::string> seen{conversation.id};
  for (const auto& id : ids) {
    if (!seen.insert(id).second) continue;
    auto found = find_conversation(c, service.account_id, id);
    if (!found) continue;
    related.push_back({{"id", found->id}, {"title", found->title}, {"kind", found->kind}, {"readOnly", !found->writable}});
  }
  return related;
}

struct Pass {
  Json answer;
  bool final = false;
};

std::expected<Pass, ApiError> read_pass(ChatService& service, DbConnection& c, std::string_view conversation_id,
                                        const std::optional<std::string>& after,
                                        const std::optional<std::string>& before, const AgentNames& names) {
  auto conversation = TRY(find_conversation(c, service.account_id, conversation_id));
  Window window = TRY(message_window(c, conversation_id, after, before));
  Json turns = Json::array();
  bool any_active = false;
  for (const auto& turn : TRY(recent_conversation_turns(c, service.account_id, conversation_id, kTurnWindow))) {
    any_active = any_active || is_active_turn_state(turn.state);
    turns.push_back(turn_json(turn));
  }
  Json participants = Json::array(), agents = Json::array();
  const auto listed = TRY(list_participants(c, conversation_id));
  for (const auto& participant : listed) {
    Json shown = participant_json(service, participant, names);
    if (shown["kind"] == "agent") agents.push_back({{"participantId", shown["id"]}, {"name", shown["name"]}});
    participants.push_back(std::move(shown));
  }
  Json messages = Json::array();
  messages.get_ref<Json::array_t&>().reserve(window.messages.size());
  for (auto& message : window.messages) messages.push_back(message_json(c, std::move(message), true));
  Json consultations = Json::array();
  for (const auto& consultation : TRY(list_conversation_consultations(c, service.account_id, conversation_id))) {
    consultations.push_back(consultation_json(consultation));
  }
  Pass pass;
  pass.final = !after || !window.messages.empty() || !any_active;
  Json summary = TRY(conversation_summary(service, c, conversation, names, listed));
  Json related = TRY(related_conversations(service, c, conversation));
  Json jobs = TRY(conversation_job_json(service, c, conversation_id, names));
  pass.answer = {{"conversation", std::move(summary)},
                 {"participants", std::move(participants)},
                 {"agents", std::move(agents)},
                 {"messages", std::move(messages)},
                 {"previousCursor", window.previous_cursor},
                 {"nextCursor", window.next_cursor},
                 {"executionAvailable", false},  // filled outside the store lock
                 {"related", std::move(related)},
                 {"turns", std::move(turns)},
                 {"jobs", std::move(jobs)},
                 {"consultations", std::move(consultations)},
                 {"features", chat_features()}};
  return pass;
}

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

std::expected<Json, ApiError> open_conversation(ChatService& service, std::string_view conversation_id,
                                                const std::optional<std::string>& after_text,
                                                const std::optional<std::string>& before_text,
                                                std::chrono::milliseconds wait) {
  const auto after = non_empty(after_text), before = non_empty(before_text);
  if (after && before) return std::unexpected(api_error(400, "Choose one message cursor."));
  // Reading the conversation moves its work forward first.
  if (service.turn_work) service.turn_work->dispatch_proposed_work(service, conversation_id);
  TRY(post_job_outcome(service, conversation_id));
  wake_runner_for_turns(service);
  wake_runner_for_jobs(service, conversation_id);
  const AgentNames names = agent_names_by_id(service.agents.get());
  const auto deadline = service.clock->now() + std::min(wait, kMaxWait);
  while (true) {
    // The lock is held for one pass and released before the sleep.
    auto pass = TRY(service.memory().read(
        [&](DbConnection& c) { return read_pass(service, c, conversation_id, after, before, names); }));
    if (pass.final || service.clock->now() >= deadline) {
      // Reading the ChatGPT connection may wait for its session lock and
      // decrypt its file: that must never hold every Memory request up.
      pass.answer["executionAvailable"] = provider_available(service);
      return std::move(pass.answer);
    }
    service.clock->sleep_for(kPollInterval);
  }
}

std::expected<Json, ApiError> list_conversation_turns(ChatService& service, std::string_view conversation_id) {
  wake_runner_for_turns(service);
  return service.memory().read([&](DbConnection& c) -> std::expected<Json, ApiError> {
    TRY(find_conversation(c, service.account_id, conversation_id));
    Json turns = Json::array();
    for (const auto& turn : TRY(recent_conversation_turns(c, service.account_id, conversation_id, kTurnWindow))) {
      turns.push_back(turn_json(turn));
    }
    return Json{{"turns", std::move(turns)}};
  });
}

}  // namespace elvast::chat
