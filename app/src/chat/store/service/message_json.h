#pragma once
// A stored message as the chat API shows it.
#include <string>

#include "chat/store/tables/chat_message.h"
#include "core/json.h"
#include "core/json_text_writer.h"
#include "db/db_connection.h"

namespace elvast::chat {

// Writes messages as {consultations, createdAt, html (when asked), id, jobs,
// participantId, references, reply, replyTo, results, sequence, text,
// turnId}: the one place a message's shape is written. The stored references
// are split by their `type`. Never fails: a reply target that cannot be read
// is shown with an empty excerpt, or as null when there is none. One writer
// serves a whole page, reusing its buffer for each message's HTML.
class MessageJsonWriter {
 public:
  MessageJsonWriter(DbConnection& connection, bool with_html) : connection_(connection), with_html_(with_html) {}

  void write(JsonTextWriter& out, const ChatMessageView& message);

 private:
  void write_reply(JsonTextWriter& out, const ChatMessageView& message);

  DbConnection& connection_;
  bool with_html_;
  std::string html_;
};

// One message as a value, for answers built as values.
Json message_json(DbConnection& connection, const ChatMessage& message, bool with_html);

}  // namespace elvast::chat
