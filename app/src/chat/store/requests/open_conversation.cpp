#include "chat/store/requests/open_conversation.h"

#include <algorithm>
#include <set>

#include "chat/store/requests/chat_status.h"
#include "chat/store/requests/job_cards.h"
#include "chat/store/service/conversation_summary.h"
#include "chat/store/service/message_json.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/consultation.h"
#include "chat/store/tables/conversation.h"
#include "core/json_text_writer.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {

using memory::from_database;

namespace {

// The page's messages written one after another as they were read, with
// where each one is in that text in the page's (ascending) order, and the
// cursors.
struct Window {
  JsonTextWriter written;
  std::vector<std::pair<std::size_t, std::size_t>> messages;  // start and length in `written`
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

// One row more than the window is read, which tells whether more exist.
// Each message is written as its row is read, into one buffer, and the
// window is then put in ascending order: the newest page is read newest
// first.
std::expected<Window, ApiError> message_window(DbConnection& c, std::string_view conversation_id,
                                               const std::optional<std::string>& after,
                                               const std::optional<std::string>& before) {
  auto after_seq = TRY(cursor_sequence(c, conversation_id, after));
  auto before_seq = TRY(cursor_sequence(c, conversation_id, before));
  Window window;
  window.messages.reserve(kMessageWindow);
  // Room for a window of messages of common length, so it is seldom moved.
  window.written.reserve(kMessageWindow * 1024);
  std::int64_t rows = 0;
  std::string last_kept_id;
  MessageJsonWriter message_writer(c, true);
  TRY(visit_page_messages(c, conversation_id, after_seq, before_seq, kMessageWindow + 1,
                          [&](const ChatMessageView& message) {
                            if (++rows > kMessageWindow) return;
                            if (rows == kMessageWindow) last_kept_id = message.id;
                            const std::size_t start = window.written.text().size();
                            window.written.next_value();
                            message_writer.write(window.written, message);
                            window.messages.emplace_back(start, window.written.text().size() - start);
                          }));
  if (!after) std::reverse(window.messages.begin(), window.messages.end());
  // Without `after` the extra row was the oldest and the cursor leads back
  // from the oldest message kept; with `after` it leads on from the last one.
  if (rows > kMessageWindow) (after ? window.next_cursor : window.previous_cursor) = std::move(last_kept_id);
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

// One pass's reading; the answer is written from it once the pass is final.
// The conversation and its participants are written as they are read.
struct Pass {
  JsonTextWriter conversation, participants, agents;
  Json related, turns, jobs, consultations;
  Window window;
  bool final = false;
};

std::expected<Pass, ApiError> read_pass(ChatService& service, DbConnection& c, std::string_view conversation_id,
                                        const std::optional<std::string>& after,
                                        const std::optional<std::string>& before, const AgentNames& names) {
  auto conversation = TRY(find_conversation(c, service.account_id, conversation_id));
  Pass pass;
  pass.window = TRY(message_window(c, conversation_id, after, before));
  pass.turns = Json::array();
  bool any_active = false;
  for (const auto& turn : TRY(recent_conversation_turns(c, service.account_id, conversation_id, kTurnWindow))) {
    any_active = any_active || is_active_turn_state(turn.state);
    pass.turns.push_back(turn_json(turn));
  }
  const auto listed = TRY(list_participants(c, conversation_id));
  pass.participants.begin_array();
  pass.agents.begin_array();
  for (const auto& participant : listed) {
    write_participant(pass.participants, service, participant, names, true);
    if (participant.kind != "agent") continue;
    pass.agents.begin_object();
    pass.agents.key("name");
    pass.agents.string(agent_name(names, participant.actor_id));
    pass.agents.key("participantId");
    pass.agents.string(participant.id);
    pass.agents.end_object();
  }
  pass.participants.end_array();
  pass.agents.end_array();
  pass.consultations = Json::array();
  for (const auto& consultation : TRY(list_conversation_consultations(c, service.account_id, conversation_id))) {
    pass.consultations.push_back(consultation_json(consultation));
  }
  pass.final = !after || !pass.window.messages.empty() || !any_active;
  TRY(write_conversation_summary(pass.conversation, service, c, conversation, names, listed));
  pass.related = TRY(related_conversations(service, c, conversation));
  pass.jobs = TRY(conversation_job_json(service, c, conversation_id, names));
  return pass;
}

// The answer's keys in ascending byte order, as a value's object holds them.
std::string write_answer(const Pass& pass, bool execution_available) {
  JsonTextWriter out;
  // The messages and, around them, some thousand bytes of the rest.
  out.reserve(pass.window.written.text().size() + pass.conversation.text().size() + 16384);
  out.begin_object();
  out.key("agents");
  out.raw(pass.agents.text());
  out.key("consultations");
  out.value(pass.consultations);
  out.key("conversation");
  out.raw(pass.conversation.text());
  out.key("executionAvailable");
  out.boolean(execution_available);
  out.key("features");
  out.value(chat_features());
  out.key("jobs");
  out.value(pass.jobs);
  out.key("messages");
  out.begin_array();
  for (const auto& [start, length] : pass.window.messages) out.raw(pass.window.written.text().substr(start, length));
  out.end_array();
  out.key("nextCursor");
  out.value(pass.window.next_cursor);
  out.key("participants");
  out.raw(pass.participants.text());
  out.key("previousCursor");
  out.value(pass.window.previous_cursor);
  out.key("related");
  out.value(pass.related);
  out.key("turns");
  out.value(pass.turns);
  out.end_object();
  return out.take();
}

std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace

std::expected<std::string, ApiError> open_conversation(ChatService& service, std::string_view conversation_id,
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
      return write_answer(pass, provider_available(service));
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
