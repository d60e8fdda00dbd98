#pragma once
// What a conversation is doing now: of the entries offered for its live
// turns and jobs, the most pressing active one, else the latest other one.
#include <optional>
#include <string>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"

namespace elvast::chat {

struct ActivitySlots {
  std::optional<Json> active;  // thinking < working < waiting
  std::optional<Json> latest;  // any other state, newest time
};

// Offers one entry {state, detail, at, turnId, jobId} to the slots.
void activity_json(ActivitySlots& slots, std::string_view state, std::string_view detail, std::string_view at,
                   const std::optional<std::string>& turn_id, const std::optional<std::string>& job_id);
// The chosen entry, or the idle one.
Json chosen_activity(const ActivitySlots& slots);

// Reads the conversation's active turns, its turns awaiting permission for
// their work, and its job links with their delivery jobs; writes nothing.
std::expected<Json, ApiError> conversation_activity(ChatService& service, DbConnection& connection,
                                                    std::string_view conversation_id);

}  // namespace elvast::chat
