#pragma once
// The Memory records the Chat page offers to attach, fifty at a time, most
// recently changed first.
#include <expected>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

// {records: [{id, type, title, revision}], nextCursor}; `after` is the
// offset text of the page (anything unreadable is the first page).
std::expected<Json, ApiError> list_source_records(ChatService& service, std::string_view after);
// {id, type, title ("Memory record" when empty), revision} of a summary.
Json source_record_json(const Json& summary);

}  // namespace elvast::chat
