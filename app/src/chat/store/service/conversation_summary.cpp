/*
 * Builds the summary of a conversation from its database rows, its activity and the delivery
 * service's project name. write_conversation_summary does the work: it first makes the reads that
 * can fail and only then writes the first key, so an error leaves the caller's writer untouched.
 * The overloads that return a value run it on a writer of their own and parse the text back. Agent
 * names come in as a ready map, so a missing name changes a label but never fails a summary.
 */
#include "chat/store/service/conversation_summary.h"

#include "chat/store/service/conversation_activity.h"
#include "core/json_member.h"
#include "core/json_text_writer.h"
#include "core/text.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {

using memory::from_database;

// No agents object and a failed listing both end in an empty map, with which agent_name answers
// "Agent" for every id. If an id is listed twice, the later name stays.
AgentNames agent_names_by_id(ChatAgents* agents) {
  AgentNames names;
  if (!agents) return names;
  auto listed = agents->agents();
  if (!listed) return names;
  for (auto& agent : *listed) names[agent.id] = agent.name;
  return names;
}

std::string agent_name(const AgentNames& names, std::string_view agent_id) {
  // The map's std::less<> comparator lets find take the string_view without building a
  // std::string.
  auto found = names.find(agent_id);
  return found == names.end() ? "Agent" : found->second;
}

void write_participant(JsonTextWriter& out, const ChatService& service, const ChatParticipant& participant,
                       const AgentNames& names, bool with_id) {
  // Any kind other than "agent" is written as a person.
  const bool agent = participant.kind == "agent";
  out.begin_object();
  out.key("actorId");
  out.string(participant.actor_id);
  if (with_id) {
    out.key("id");
    out.string(participant.id);
  }
  out.key("kind");
  out.string(agent ? "agent" : "person");
  out.key("label");
  out.string(agent ? "Agent" : "Person");
  out.key("name");
  if (agent) out.string(agent_name(names, participant.actor_id));
  else out.string(participant.actor_id == service.account_id ? "You" : "Person");
  out.end_object();
}

Json participant_json(const ChatService& service, const ChatParticipant& participant, const AgentNames& names) {
  JsonTextWriter out;
  write_participant(out, service, participant, names, true);
  return Json::parse(out.text());
}

namespace {

// The participants without their ids, and the bound agent last when it has
// not written yet.
void write_members(JsonTextWriter& out, const ChatService& service, const std::vector<ChatParticipant>& participants,
                   const std::optional<std::string>& bound_agent, const AgentNames& names) {
  out.begin_array();
  bool bound_listed = false;
  for (const auto& participant : participants) {
    write_participant(out, service, participant, names, false);
    // The kind is compared as well as the id, so a person whose actor id equals the agent's does
    // not count as the bound agent.
    if (bound_agent && participant.kind == "agent" && participant.actor_id == *bound_agent) bound_listed = true;
  }
  if (bound_agent && !bound_listed) {
    // The participant made here has an empty id, which is not written because with_id is false.
    write_participant(out, service, ChatParticipant{"", "agent", *bound_agent}, names, false);
  }
  out.end_array();
}

// The defaults serve a conversation this account has no view row for: not pinned, and a read mark
// of 0, so that messages with a sequence above 0 count as unread.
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
  // Without a delivery service, or when the project cannot be read, the name is null and the
  // summary still succeeds.
  if (!service.delivery) return nullptr;
  auto detail = service.delivery->read_project_detail(project_id);
  if (!detail) return nullptr;
  return json_member(*detail, "name");
}

}  // namespace

std::expected<Json, ApiError> conversation_summary(ChatService& service, DbConnection& connection,
                                                   const Conversation& conversation, const AgentNames& names) {
  const auto participants = TRY(list_participants(connection, conversation.id));
  return conversation_summary(service, connection, conversation, names, participants);
}

std::expected<void, ApiError> write_conversation_summary(JsonTextWriter& out, ChatService& service,
                                                         DbConnection& connection, const Conversation& conversation,
                                                         const AgentNames& names,
                                                         const std::vector<ChatParticipant>& participants) {
  const auto& id = conversation.id;
  auto bound = TRY(find_conversation_agent(connection, id));
  auto view = TRY(person_view(connection, service.account_id, id));
  // Counts the messages after the read mark, except those this account wrote as a person. An
  // agent's message counts even if its actor id equals the account id. With a mark of 0 and one
  // message each from the account, an agent and another person, the result is 2.
  auto unread = TRY(from_database(query_optional(
      connection,
      "SELECT count(*) FROM chat_messages m JOIN chat_participants p ON p.id=m.participant_id WHERE "
      "m.conversation_id=?1 AND m.sequence>?2 AND NOT (p.kind='person' AND p.actor_id=?3)",
      [](const DbRow& r) { return r.integer(0); }, id, view.read_sequence, service.account_id)));
  auto newest = TRY(from_database(
      query_optional(connection, "SELECT body FROM chat_messages WHERE conversation_id=?1 ORDER BY sequence DESC LIMIT 1",
                     [](const DbRow& r) { return r.text(0); }, id)));
  // The titles are looked up separately from the ids, so a linked id that names no conversation is
  // still written, with a null title beside it.
  auto linked_title = TRY(conversation_title(connection, service.account_id, conversation.linked_id));
  auto origin_title = TRY(conversation_title(connection, service.account_id, conversation.origin_id));
  const Json activity = TRY(conversation_activity(service, connection, id));
  const auto write_optional = [&out](const std::optional<std::string>& text) {
    if (text) out.string(*text);
    else out.null();
  };
  const Json& settings = conversation.settings;
  const Json& project = json_member(settings, "projectId");
  // An empty or non-string projectId counts as no project, and then both project keys are left out
  // instead of being null.
  const bool in_project = project.is_string() && !project.get_ref<const std::string&>().empty();

  // Keys in ascending byte order, as a value's object holds them.
  out.begin_object();
  out.key("activity");
  out.value(activity);
  // Left out when no agent is bound, unlike linkedId and originId, which are written as null.
  if (bound) {
    out.key("agentId");
    out.string(*bound);
  }
  out.key("createdAt");
  out.string(conversation.created_at);
  out.key("id");
  out.string(id);
  out.key("kind");
  out.string(conversation.kind);
  out.key("linkedId");
  write_optional(conversation.linked_id);
  out.key("linkedTitle");
  write_optional(linked_title);
  out.key("members");
  write_members(out, service, participants, bound, names);
  // Any setting at all brings in the model object, even one that has nothing to do with the model.
  // Settings with just a provider and a projectId give chosen null, effort null and the provider.
  if (settings.is_object() && !settings.empty()) {
    out.key("model");
    out.begin_object();
    out.key("chosen");
    out.value(json_member(settings, "model"));
    out.key("effort");
    out.value(json_member(settings, "effort"));
    out.key("provider");
    out.value(json_member(settings, "provider"));
    out.end_object();
  }
  out.key("originId");
  write_optional(conversation.origin_id);
  out.key("originTitle");
  write_optional(origin_title);
  out.key("pinned");
  out.boolean(view.pinned);
  out.key("preview");
  // The newest body with its whitespace squashed, at most kPreviewChars long; a conversation
  // without messages gets an empty string, not null.
  out.string(newest ? squash_text(*newest, kPreviewChars) : std::string());
  if (in_project) {
    out.key("projectId");
    out.value(project);
    out.key("projectName");
    out.value(project_name(service, project.get_ref<const std::string&>()));
  }
  out.key("readOnly");
  out.boolean(!conversation.writable);
  out.key("revision");
  out.string(conversation.revision);
  out.key("title");
  out.string(conversation.title);
  out.key("unread");
  out.number(unread.value_or(0));
  out.key("updatedAt");
  out.string(conversation.updated_at);
  out.end_object();
  return {};
}

std::expected<Json, ApiError> conversation_summary(ChatService& service, DbConnection& connection,
                                                   const Conversation& conversation, const AgentNames& names,
                                                   const std::vector<ChatParticipant>& participants) {
  JsonTextWriter out;
  // On an error the writer is dropped with its text, so a partial object is never parsed.
  TRY(write_conversation_summary(out, service, connection, conversation, names, participants));
  return Json::parse(out.text());
}

}  // namespace elvast::chat
