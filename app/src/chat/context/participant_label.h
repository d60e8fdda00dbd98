#pragma once
// How a message's author is named in a prompt's history.
#include <string>
#include <string_view>
#include <vector>

#include "chat/store/service/conversation_summary.h"
#include "chat/store/tables/conversation.h"

namespace elvast::chat {

// "Unknown" for no such participant, the agent's name (or "Agent") for an
// agent, "Person" for anyone else.
std::string participant_label(const std::vector<ChatParticipant>& participants, std::string_view participant_id,
                              const AgentNames& names);

}  // namespace elvast::chat
