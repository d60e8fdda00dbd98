#pragma once
// Work asked of a conversation's agent: a job-context turn that carries the
// delivery request, the link to a delivery job id chosen in advance, and
// the job itself. A request id names the request, so asking again with the
// same id answers the job it already started.
#include <expected>
#include <optional>
#include <string_view>

#include "chat/store/service/chat_agents.h"
#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

// The job view with `created` true when this call made the link. `agent`
// (else the conversation's agent, else the main agent) does the work;
// `delegation` is kept in the turn's manifest when work is handed over.
std::expected<Json, ApiError> request_conversation_job(ChatService& service, std::string_view conversation_id,
                                                       const Json& body, const std::optional<AgentRecord>& agent,
                                                       const std::optional<Json>& delegation);

// "job_" and 24 lower-case hexadecimal digits from a new random UUID.
std::string new_job_id();

}  // namespace elvast::chat
