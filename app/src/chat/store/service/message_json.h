#pragma once
// A stored message as the chat API shows it.
#include <expected>

#include "chat/store/service/chat_service.h"
#include "chat/store/tables/chat_message.h"
#include "core/json.h"
#include "db/db_connection.h"

namespace elvast::chat {

// {id, sequence, participantId, text, replyTo, reply, references, results,
// jobs, consultations, turnId, createdAt}, with `html` when asked. The stored
// references are split by their `type`. Never fails: a reply target that
// cannot be read is shown as null. The message is taken by value so a caller
// done with it hands its texts over instead of having them copied.
Json message_json(DbConnection& connection, ChatMessage message, bool with_html);

}  // namespace elvast::chat
