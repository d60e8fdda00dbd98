#pragma once
// Creating, renaming and deleting conversations. Creation is safe to repeat
// with the same request id and title; rename and delete take the revision
// the person read.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

// {id, title, agentId?} -> the conversation summary.
std::expected<Json, ApiError> create_conversation(ChatService& service, const Json& body);
// {title} -> the conversation summary; an exchange can be renamed too.
std::expected<Json, ApiError> rename_conversation(ChatService& service, std::string_view conversation_id,
                                                  const Json& body, const std::optional<std::string>& revision);
// Refused while a reply, consultation or linked delivery job is still going.
std::expected<void, ApiError> delete_conversation(ChatService& service, std::string_view conversation_id,
                                                  const std::optional<std::string>& revision);

// 428 when the revision is missing or empty, 412 when it is not the stored one.
std::expected<void, ApiError> check_conversation_revision(const std::string& stored,
                                                          const std::optional<std::string>& sent);
// 400 "<refusal>" unless the body is an object whose keys are all allowed.
std::expected<void, ApiError> only_members(const Json& body, std::initializer_list<std::string_view> allowed,
                                           std::string_view refusal);

}  // namespace elvast::chat
