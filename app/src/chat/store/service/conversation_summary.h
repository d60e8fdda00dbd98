#pragma once
// The one JSON object by which every chat answer shows a conversation, and
// the names of the people and agents in it. Callers read the agent names
// before they take the Memory store's lock (the agents store takes the same
// lock) and then build summaries on the locked connection.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "chat/store/service/chat_service.h"
#include "chat/store/tables/conversation.h"
#include "core/api_error.h"
#include "core/json.h"
#include "core/json_text_writer.h"
#include "db/db_connection.h"

namespace elvast::chat {

inline constexpr std::size_t kPreviewChars = 140;

using AgentNames = std::map<std::string, std::string, std::less<>>;

// Never fails: an unavailable list gives no names.
AgentNames agent_names_by_id(ChatAgents* agents);
// The agent's name, or "Agent".
std::string agent_name(const AgentNames& names, std::string_view agent_id);

// {actorId, id, kind, label, name}: the person is "You" (or "Person" for
// another account), an agent is named from the map. Members of a
// conversation's summary are written without their id.
void write_participant(JsonTextWriter& out, const ChatService& service, const ChatParticipant& participant,
                       const AgentNames& names, bool with_id);
Json participant_json(const ChatService& service, const ChatParticipant& participant, const AgentNames& names);
std::expected<Json, ApiError> conversation_summary(ChatService& service, DbConnection& connection,
                                                   const Conversation& conversation, const AgentNames& names);
// The same for a caller that has read the conversation's participants
// already, so one answer lists them once.
std::expected<Json, ApiError> conversation_summary(ChatService& service, DbConnection& connection,
                                                   const Conversation& conversation, const AgentNames& names,
                                                   const std::vector<ChatParticipant>& participants);
// The summary written as JSON text where a larger answer is being written:
// the one definition of its shape, which the two above read back.
std::expected<void, ApiError> write_conversation_summary(JsonTextWriter& out, ChatService& service,
                                                         DbConnection& connection, const Conversation& conversation,
                                                         const AgentNames& names,
                                                         const std::vector<ChatParticipant>& participants);

}  // namespace elvast::chat
