/*
 * Starts a writable conversation with one of the account's agents as the continuation of a
 * conversation the person can only read. The request is checked first, against the agent and the
 * followed conversation, so that a refusal creates nothing. The new conversation is then created
 * by the ordinary request and linked in a separate write transaction, which also produces the
 * answer.
 */
#include "chat/store/requests/follow_up.h"

#include <fmt/format.h>

#include "chat/store/requests/conversation_requests.h"
#include "chat/store/service/conversation_summary.h"
#include "chat/store/tables/conversation.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/try.h"
#include "core/uuid.h"

namespace elvast::chat {
namespace {

std::expected<Json, ApiError> link_follow_up(ChatService& service, const Json& created,
                                             std::string_view followed_id, const AgentNames& names) {
  const Json& id_member = json_member(created, "id");
  const std::string id = id_member.is_string() ? id_member.get<std::string>() : std::string();
  return service.memory().write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    auto conversation = TRY(find_conversation(c, service.account_id, id));
    // An unlinked conversation or one already linked to the same exchange passes, so repeating a
    // request can succeed; a link to a different exchange is a conflict and is left unchanged.
    if (conversation.linked_id && *conversation.linked_id != followed_id) {
      return std::unexpected(api_error(409, "That conversation request ID is already in use."));
    }
    TRY(memory::from_database(c.execute("UPDATE chat_conversations SET linked_id=?1 WHERE id=?2 AND account_id=?3",
                                        followed_id, id, service.account_id)));
    // Read again inside the transaction so the summary includes the link just written.
    auto linked = TRY(find_conversation(c, service.account_id, id));
    return conversation_summary(service, c, linked, names);
  });
}

}  // namespace

std::expected<Json, ApiError> start_follow_up(ChatService& service, std::string_view conversation_id, const Json& body) {
  TRY(only_members(body, {"agentId", "title", "id"}, "Provide only the supported conversation fields."));
  const Json& agent_id = json_member(body, "agentId");
  // Text that is not a UUID gets the not-found answer without asking the agent service.
  if (!agent_id.is_string() || !is_uuid_text(agent_id.get_ref<const std::string&>())) {
    return std::unexpected(api_error(404, "Agent not found in your account."));
  }
  AgentRecord agent = TRY(service.agents->agent(agent_id.get_ref<const std::string&>()));
  auto followed = TRY(service.memory().read(
      [&](DbConnection& c) { return find_conversation(c, service.account_id, conversation_id); }));
  if (followed.writable) {
    return std::unexpected(api_error(409, "You are already in this conversation. Send a message here."));
  }
  std::string title;
  if (body.contains("title")) {
    title = TRY(validate_conversation_title(&body["title"]));
  } else {
    // The cut keeps a long agent name from pushing the default title past the limit.
    title = first_chars("Follow-up with " + agent.name, kMaxTitleChars);
  }
  Json created = TRY(create_conversation(
      service, {{"id", body.contains("id") ? body["id"] : Json(nullptr)}, {"title", title}, {"agentId", agent.id}}));
  // Collected before the write transaction opens, so the agent service is not queried while it is
  // held.
  const AgentNames names = agent_names_by_id(service.agents.get());
  return link_follow_up(service, created, conversation_id, names);
}

}  // namespace elvast::chat
