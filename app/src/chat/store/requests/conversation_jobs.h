#pragma once
// The delivery jobs a conversation started, as the Chat page follows them:
// the job list, one job with its new events (waiting for them when asked),
// and the person's actions on a job. Every read also brings the
// conversation up to date: proposed work is handed over (list) and the ends
// of finished jobs are posted into it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "chat/store/tables/chat_job.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

// {jobs: [card...], runner}; answered without delivery too, with runner false.
std::expected<Json, ApiError> conversation_jobs(ChatService& service, std::string_view conversation_id);
// {link, job (with its events after `after`), release?}. With a wait, a
// going job is read again once new events arrive or the wait ends.
std::expected<Json, ApiError> conversation_job_view(ChatService& service, std::string_view conversation_id,
                                                    std::string_view job_id, std::uint64_t after,
                                                    std::chrono::milliseconds wait);
// "stop", "input", "resume" or "open"; the delivery store's answer.
std::expected<Json, ApiError> act_on_conversation_job(ChatService& service, std::string_view conversation_id,
                                                      std::string_view job_id, std::string_view action,
                                                      const Json& body);
// Starts the link's job (repeatable) and answers its view from the first event.
std::expected<Json, ApiError> start_job_and_view(ChatService& service, const ChatJob& link);

}  // namespace elvast::chat
