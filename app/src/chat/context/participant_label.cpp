/*
 * Turns a participant id into a display label by scanning the list; the first entry with that id
 * decides, whatever follows it.
 */
#include "chat/context/participant_label.h"

namespace elvast::chat {

std::string participant_label(const std::vector<ChatParticipant>& participants, std::string_view participant_id,
                              const AgentNames& names) {
  for (const auto& participant : participants) {
    if (participant.id != participant_id) continue;
    if (participant.kind != "agent") return "Person";
    return agent_name(names, participant.actor_id);
  }
  return "Unknown";
}

}  // namespace elvast::chat
