#include "chat/store/service/conversation_summary.h"

#include "chat/store/service/conversation_activity.h"
#include "chat/store/tables/chat_json.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {

using memory::from_database;

AgentNames agent_names_by_id(ChatAgents* agents) {
  AgentNames names;
  if (!agents) return names;
  auto listed = agents->agents();
  if (!listed) return names;
  for (auto& agent : *listed) names[agent.id] = agent.name;
  return names;
}

std::string agent_name(const AgentNames& names, std::string_view agent_id) {
  auto found = names.find(agent_id);
  return found == names.end() ? "Agent" : found->second;
}

Json participant_json(const ChatService& service, const ChatParticipant& participant, const AgentNames& names) {
  if (participant.kind == "agent") {
    return {{"id", participant.id},
            {"kind", "agent"},
            {"actorId", participant.actor_id},
            {"name", agent_name(names, participant.actor_id)},
            {"label", "Agent"}};
  }
  return {{"id", participant.id},
          {"kind", "person"},
          {"actorId", participant.actor_id},
          {"name", participant.actor_id == service.account_id ? "You" : "Person"},
          {"label", "Person"}};
}

namespace {

// The participants without their ids, and the bound agent last when it has
// not written yet.
Json conversation_members(const ChatService& service, const std::vector<ChatParticipant>& participants,
                          const std::optional<std::string>& bound_agent, const AgentNames& names) {
  Json members = Json::array();
  bool bound_listed = false;
  for (const auto& participant : participants) {
    Json shown = participant_json(service, participant, names);
    shown.erase("id");
    if (bound_agent && shown["kind"] == "agent" && shown["actorId"] == *bound_agent) bound_listed = true;
    members.push_back(std::move(shown));
  }
  if (bound_agent && !bound_listed) {
    members.push_back(
        {{"kind", "agent"}, {"name", agent_name(names, *bound_agent)}, {"label", "Agent"}, {"actorId", *bound_agent}});
  }
  return members;
}

struct PersonView {
  bool pinned = false;
  std::int64_t read_sequence = 0;
};

std::expected<PersonView, ApiError> person_view(DbConnection& c, std::string_view account,
                                                std::string_view conversation_id) {
  auto row = TRY(from_database(query_optional(
      c, "SELECT pinned, read_sequence FROM chat_views WHERE account_id=?1 AND conversation_id=?2",
      [](const DbRow& r) { return read_columns<std::int64_t, std::int64_t>(r); }, account, conversation_id)));
  if (!row) return PersonView{};
  return PersonView{std::get<0>(*row) != 0, std::get<1>(*row)};
}

// The project's name in the repository store, or null.
Json project_name(ChatService& service, std::string_view project_id) {
  if (!service.delivery) return nullptr;
  auto detail = service.delivery->read_project_detail(project_id);
  if (!detail) return nullptr;
  return member_or_null(*detail, "name");
}

}  // namespace

std::expected<Json, ApiError> conversation_summary(ChatService& service, DbConnection& connection,
                                                   const Conversation& conversation, const AgentNames& names) {
  const auto participants = TRY(list_participants(connection, conversation.id));
  return conversation_summary(service, connection, conversation, names, participants);
}

std::expected<Json, ApiError> conversation_summary(ChatService& service, DbConnection& connection,
                                                   const Conversation& conversation, const AgentNames& names,
                                                   const std::vector<ChatParticipant>& participants) {
  const auto& id = conversation.id;
  auto bound = TRY(find_conversation_agent(connection, id));
  auto view = TRY(person_view(connection, service.account_id, id));
  auto unread = TRY(from_database(query_optional(
      connection,
      "SELECT count(*) FROM chat_messages m JOIN chat_participants p ON p.id=m.participant_id WHERE "
      "m.conversation_id=?1 AND m.sequence>?2 AND NOT (p.kind='person' AND p.actor_id=?3)",
      [](const DbRow& r) { return r.integer(0); }, id, view.read_sequence, service.account_id)));
  auto newest = TRY(from_database(
      query_optional(connection, "SELECT body FROM chat_messages WHERE conversation_id=?1 ORDER BY sequence DESC LIMIT 1",
                     [](const DbRow& r) { return r.text(0); }, id)));
  auto linked_title = TRY(conversation_title(connection, service.account_id, conversation.linked_id));
  auto origin_title = TRY(conversation_title(connection, service.account_id, conversation.origin_id));
  Json members = conversation_members(service, participants, bound, names);
  Json summary = {
      {"id", id},
      {"title", conversation.title},
      {"revision", conversation.revision},
      {"createdAt", conversation.created_at},
      {"updatedAt", conversation.updated_at},
      {"kind", conversation.kind},
      {"readOnly", !conversation.writable},
      {"pinned", view.pinned},
      {"unread", unread.value_or(0)},
      {"preview", newest ? squash_text(*newest, kPreviewChars) : std::string()},
      {"linkedId", json_or_null(conversation.linked_id)},
      {"linkedTitle", json_or_null(linked_title)},
      {"originId", json_or_null(conversation.origin_id)},
      {"originTitle", json_or_null(origin_title)},
      {"members", std::move(members)},
  };
  if (bound) summary["agentId"] = *bound;
  const Json& settings = conversation.settings;
  if (settings.is_object() && !settings.empty()) {
    summary["model"] = {{"chosen", member_or_null(settings, "model")},
                        {"effort", member_or_null(settings, "effort")},
                        {"provider", member_or_null(settings, "provider")}};
  }
  const Json& project = member_or_null(settings, "projectId");
  if (project.is_string() && !project.get_ref<const std::string&>().empty()) {
    summary["projectId"] = project;
    summary["projectName"] = project_name(service, project.get_ref<const std::string&>());
  }
  summary["activity"] = TRY(conversation_activity(service, connection, id));
  return summary;
}

}  // namespace elvast::chat
