/*
 * Adds the chat part to an agent's activity object. The names of agents are gathered first; then a
 * single read of the store collects the conversations, turns, jobs and consultations, and the
 * result is put under "chat". A database error in a list fails the whole answer instead of leaving
 * that list out.
 */
#include "chat/store/requests/agent_activity.h"

#include "chat/store/service/conversation_summary.h"
#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/consultation.h"
#include "chat/store/tables/conversation.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {

using memory::from_database;

namespace {

constexpr std::int64_t kRecentConversations = 20;
constexpr std::int64_t kListed = 50;

// Runs one query and turns its rows into a JSON array. Each statement passed in must use ?1 for
// the account, ?2 for the agent and ?3 for the row limit, because the values are bound in that
// order.
template <class Row, class Show, class Map>
std::expected<Json, ApiError> listed(DbConnection& c, std::string_view sql, Map map, Show show,
                                     std::string_view account, std::string_view agent_id) {
  Json shown = Json::array();
  for (const Row& row : TRY(from_database(query_rows(c, sql, map, account, agent_id, kListed)))) {
    shown.push_back(show(row));
  }
  return shown;
}

std::expected<Json, ApiError> chat_member(ChatService& service, DbConnection& c, std::string_view agent_id,
                                          const AgentNames& names) {
  const auto& account = service.account_id;
  // Fetches all ids without a limit, since the count covers every conversation: with 35 of them,
  // count is 35 and at most 20 are summarized. EXISTS keeps a conversation from appearing twice
  // when the agent is both a participant and its bound agent.
  auto ids = TRY(from_database(query_text_column(
      c,
      "SELECT c.id FROM chat_conversations c WHERE c.account_id=?1 AND (EXISTS (SELECT 1 FROM chat_participants p "
      "WHERE p.conversation_id=c.id AND p.kind='agent' AND p.actor_id=?2)\n"
      "    OR EXISTS (SELECT 1 FROM chat_agents a WHERE a.conversation_id=c.id AND a.agent_id=?2)) "
      "ORDER BY c.updated_at DESC",
      account, agent_id)));
  Json recent = Json::array();
  for (std::size_t i = 0; i < ids.size() && i < static_cast<std::size_t>(kRecentConversations); ++i) {
    auto conversation = find_conversation(c, account, ids[i]);
    // A conversation that cannot be loaded is skipped and not replaced by an older one, so fewer
    // than 20 may be shown. A failing summary, by contrast, ends the whole request.
    if (!conversation) continue;
    recent.push_back(TRY(conversation_summary(service, c, *conversation, names)));
  }
  // The rowid settles the order of turns created at the same timestamp.
  Json turns = TRY(listed<ChatTurn>(c,
                                    "SELECT * FROM chat_turns WHERE account_id=?1 AND agent_id=?2 "
                                    "ORDER BY created_at DESC, rowid DESC LIMIT ?3",
                                    chat_turn_from_row, turn_json, account, agent_id));
  Json jobs = TRY(listed<ChatJob>(c,
                                  "SELECT * FROM chat_jobs WHERE account_id=?1 AND agent_id=?2 "
                                  "ORDER BY created_at DESC LIMIT ?3",
                                  chat_job_from_row, chat_job_json, account, agent_id));
  // The agent may have asked or been asked; both kinds are listed.
  Json consultations = TRY(listed<Consultation>(c,
                                                "SELECT * FROM chat_consultations WHERE account_id=?1 AND "
                                                "(sender_id=?2 OR recipient_id=?2) ORDER BY created_at DESC LIMIT ?3",
                                                consultation_from_row, consultation_json, account, agent_id));
  return Json{{"agentId", agent_id},
              {"conversations", {{"count", ids.size()}, {"recent", std::move(recent)}}},
              {"turns", std::move(turns)},
              {"jobs", std::move(jobs)},
              {"consultations", std::move(consultations)}};
}

}  // namespace

std::expected<Json, ApiError> agent_chat_activity(ChatService& service, std::string_view agent_id, Json activity) {
  const AgentNames names = agent_names_by_id(service.agents.get());
  Json chat = TRY(service.memory().read([&](DbConnection& c) { return chat_member(service, c, agent_id, names); }));
  activity["chat"] = std::move(chat);
  return activity;
}

}  // namespace elvast::chat
