#pragma once
// A conversation's delivery work as it shows it (one card per job link) and
// hears how it ended (one outcome message per end of a job, posted once).
#include <expected>
#include <string_view>
#include <vector>

#include "chat/store/service/chat_service.h"
#include "chat/store/service/conversation_summary.h"
#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"

namespace elvast::chat {

// Fails only when the links cannot be listed; whatever else cannot be read
// leaves its keys out. On the caller's locked connection.
std::expected<Json, ApiError> conversation_job_json(ChatService& service, DbConnection& connection,
                                                    std::string_view conversation_id, const AgentNames& names);
// {id, name (or null)} of each base release.
Json base_releases_json(ChatService& service, std::string_view project_id, const std::vector<std::string>& bases);
// The release's name, or none.
std::optional<std::string> release_name(ChatService& service, std::string_view project_id,
                                        std::string_view release_id);
// Starts again a requested job whose start was never announced, and posts
// the outcome of every linked job that ended since its last post.
std::expected<void, ApiError> post_job_outcome(ChatService& service, std::string_view conversation_id);

// The sentence and job reference of an ended job.
struct JobOutcome {
  std::string sentence;
  Json reference;
};
JobOutcome compose_job_outcome(ChatService& service, std::string_view project_id, const DeliveryJob& job);

}  // namespace elvast::chat
