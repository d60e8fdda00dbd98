/*
 * Carries out the creation, renaming and deletion of conversations for the service's own account,
 * and supplies two checks for request handlers: one for body keys, one for revisions. Each
 * operation does its database work in a single write callback, so the row it looks up, the checks
 * on it and the change belong together. Creation and renaming validate the body before that
 * callback and answer with a summary built inside it. Renaming and deletion find the conversation
 * first and then compare revisions, so an unknown id is reported as such whatever revision came
 * with it.
 */
#include "chat/store/requests/conversation_requests.h"

#include <algorithm>

#include "chat/store/service/conversation_summary.h"
#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/conversation.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"

namespace elvast::chat {

using memory::from_database;

// Checks key names only. An empty object passes, so callers must still test for the members they
// need and for their types.
std::expected<void, ApiError> only_members(const Json& body, std::initializer_list<std::string_view> allowed,
                                           std::string_view refusal) {
  // An array or a plain value is refused here, before its items could be taken for keys.
  if (!body.is_object()) return std::unexpected(api_error(400, refusal));
  for (const auto& [key, value] : body.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return std::unexpected(api_error(400, refusal));
  }
  return {};
}

std::expected<void, ApiError> check_conversation_revision(const std::string& stored,
                                                          const std::optional<std::string>& sent) {
  // Tested before the comparison, so an empty revision is reported as missing and never as stale.
  if (!sent || sent->empty()) return std::unexpected(api_error(428, "Read the conversation before changing it."));
  if (*sent != stored) {
    return std::unexpected(api_error(412, "This conversation changed elsewhere. Refresh it before trying again."));
  }
  return {};
}

namespace {

// Tells an absent key, which gives a null pointer, from a JSON null, which gives a pointer to a
// null value. The pointer refers into the body and is good only while the body lives unchanged.
const Json* member(const Json& body, std::string_view key) {
  auto found = body.find(key);
  return found == body.end() ? nullptr : &*found;
}

// Reads the row afresh, so a caller that has just written gets a summary of what is now stored.
std::expected<Json, ApiError> summary_of(ChatService& service, DbConnection& c, std::string_view id,
                                         const AgentNames& names) {
  auto conversation = TRY(find_conversation(c, service.account_id, id));
  return conversation_summary(service, c, conversation, names);
}

// The conversation's own summary when the request repeats an earlier one.
std::expected<std::optional<Json>, ApiError> repeated_creation(ChatService& service, DbConnection& c,
                                                               const std::string& id, const std::string& title,
                                                               const AgentNames& names) {
  const auto in_use = [] { return std::unexpected(api_error(409, "That conversation request ID is already in use.")); };
  // The comparison uses the title given at creation, not the present one. A conversation created
  // as "Plans" and since renamed "Trips" still answers a repeated "Plans" request, while "Trips"
  // under the same id is a conflict.
  if (auto found = find_conversation(c, service.account_id, id)) {
    if (found->initial_title != title) return in_use();
    return std::optional(TRY(conversation_summary(service, c, *found, names)));
  }
  // Leaves out the account on purpose: an id held by another account must be refused before the
  // insert, without revealing whose it is.
  auto elsewhere = TRY(from_database(query_optional(c, "SELECT 1 FROM chat_conversations WHERE id=?1",
                                                    [](const DbRow& row) { return row.integer(0); }, id)));
  if (elsewhere) return in_use();
  return std::nullopt;
}

}  // namespace

// Everything that can be refused from the body or the agent store is settled before the write
// begins, so those refusals leave no rows behind.
std::expected<Json, ApiError> create_conversation(ChatService& service, const Json& body) {
  TRY(only_members(body, {"id", "title", "agentId"}, "Provide only the supported conversation fields."));
  const Json* id_member = member(body, "id");
  if (!id_member || !id_member->is_string() || !is_uuid_text(id_member->get_ref<const std::string&>())) {
    return std::unexpected(api_error(400, "Provide a unique conversation request ID."));
  }
  const std::string id = id_member->get<std::string>();
  const std::string title = TRY(validate_conversation_title(member(body, "title")));
  std::optional<AgentRecord> agent;
  // An absent or null agentId means no agent. An empty string is not treated as absent: it fails
  // the id test and gives 404.
  if (const Json* agent_id = member(body, "agentId"); agent_id && !agent_id->is_null()) {
    if (!agent_id->is_string() || !is_uuid_text(agent_id->get_ref<const std::string&>())) {
      return std::unexpected(api_error(404, "Agent not found in your account."));
    }
    agent = TRY(service.agents->agent(agent_id->get_ref<const std::string&>()));
  }
  const AgentNames names = agent_names_by_id(service.agents.get());
  auto summary = TRY(service.memory().write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    // Runs in the same write as the inserts and ahead of them, so a repeat returns the existing
    // summary and adds no second conversation or participant.
    if (auto repeated = TRY(repeated_creation(service, c, id, title, names))) return std::move(*repeated);
    TRY(insert_conversation(c, service.account_id, id, title, "chat", true, std::nullopt));
    TRY(insert_participant(c, id, "person", service.account_id));
    if (agent) TRY(set_conversation_agent(c, id, agent->id));
    return summary_of(service, c, id, names);
  }));
  // Reached only once the write has succeeded. A repeated request gets here too, so it records the
  // activity again.
  if (agent) service.agents->record_activity(agent->id, {{"kind", "conversation.created"}, {"conversationId", id}});
  return summary;
}

std::expected<Json, ApiError> rename_conversation(ChatService& service, std::string_view conversation_id,
                                                  const Json& body, const std::optional<std::string>& revision) {
  TRY(only_members(body, {"title"}, "Provide only the supported conversation fields."));
  const std::string title = TRY(validate_conversation_title(member(body, "title")));
  const AgentNames names = agent_names_by_id(service.agents.get());
  return service.memory().write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    auto conversation = TRY(find_conversation(c, service.account_id, conversation_id));
    TRY(check_conversation_revision(conversation.revision, revision));
    // The new revision makes the one just used stale, so a second rename must read the
    // conversation again. The initial title is left alone because repeated creation is recognised
    // by it.
    TRY(from_database(c.execute(
        "UPDATE chat_conversations SET title=?1, revision=?2, updated_at=?3 WHERE id=?4 AND account_id=?5", title,
        new_uuid_string(), now_timestamp(), conversation_id, service.account_id)));
    return summary_of(service, c, conversation_id, names);
  });
}

namespace {

// Refuses while a delivery job linked to the conversation is going or a
// requested job was never started.
std::expected<void, ApiError> check_linked_work(ChatService& service, DbConnection& c,
                                                std::string_view conversation_id) {
  for (const auto& link : TRY(list_conversation_jobs(c, service.account_id, conversation_id))) {
    // Sits inside the loop, so a conversation without linked jobs can be deleted while delivery is
    // absent.
    if (!service.delivery) {
      return std::unexpected(
          api_error(503, "Open Devices so this conversation's work can be checked before deletion."));
    }
    auto job = service.delivery->get_project_job(link.project_id, link.job_id);
    if (job) {
      if (job->state == "running" || job->state == "queued" || job->state == "waiting-input") {
        return std::unexpected(api_error(409, "Stop or finish this conversation's work before deleting it."));
      }
      // A job in another state does not block, and its turn need not be looked at.
      continue;
    }
    // Only 404, meaning delivery has no such job, lets the turn decide. Another error leaves the
    // job's state unknown, so it stops the deletion.
    if (job.error().status != 404) return std::unexpected(job.error());
    auto turn = TRY(find_turn(c, service.account_id, link.turn_id));
    // The query on active turns in delete_conversation does not list "recorded", so this is where
    // such a turn is caught.
    if (turn.state == "recorded") {
      return std::unexpected(
          api_error(409, "This conversation has work awaiting dispatch. Resolve it before deleting the conversation."));
    }
  }
  return {};
}

}  // namespace

std::expected<void, ApiError> delete_conversation(ChatService& service, std::string_view conversation_id,
                                                  const std::optional<std::string>& revision) {
  return service.memory().write([&](DbConnection& c) -> std::expected<void, ApiError> {
    auto conversation = TRY(find_conversation(c, service.account_id, conversation_id));
    TRY(check_conversation_revision(conversation.revision, revision));
    // Counts turns of the conversation itself and turns that its consultations started elsewhere.
    // If conversation 1 consults and the turn runs in conversation 2, the second half of the
    // condition still holds back the deletion of 1.
    auto active = TRY(from_database(query_optional(
        c,
        "SELECT EXISTS(SELECT 1 FROM chat_turns t WHERE t.account_id=?1 AND t.state IN ('preparing','queued','running') "
        "AND (t.conversation_id=?2 OR t.id IN (SELECT turn_id FROM chat_consultations WHERE account_id=?1 AND "
        "origin_id=?2)))",
        [](const DbRow& row) { return row.integer(0); }, service.account_id, conversation_id)));
    if (active.value_or(0) != 0) {
      return std::unexpected(
          api_error(409, "Stop or finish this conversation's reply or consultation before deleting it."));
    }
    // Comes after the local query, so delivery is asked only when no reply or consultation is
    // active, and before the rows go, since the job links are read from them.
    TRY(check_linked_work(service, c, conversation_id));
    return delete_conversation_rows(c, service.account_id, conversation_id);
  });
}

}  // namespace elvast::chat
