#pragma once
// Turns a conversation's job link into a running delivery job. Written to be
// repeated: the job id is fixed in the link, the job is created only when it
// is missing, and the start announcement has an id reserved in the link.
#include <expected>

#include "chat/store/service/chat_service.h"
#include "chat/store/tables/chat_job.h"
#include "core/api_error.h"

namespace elvast::chat {

// Nothing to do (and success) when the link's turn carries no delivery request.
std::expected<void, ApiError> start_requested_job(ChatService& service, const ChatJob& link);

}  // namespace elvast::chat
