#include "chat/store/service/message_json.h"

#include "chat/render/message_html.h"
#include "chat/store/tables/chat_json.h"
#include "chat/store/tables/conversation.h"
#include "core/json_writer.h"
#include "core/text.h"

namespace elvast::chat {
namespace {

// The stored references by their `type`: jobs, consultations, results and
// the rest, each kept in its stored order. A list nothing went into stays
// null, which costs nothing to make, and is written as [].
struct SplitReferences {
  Json references;
  Json results;
  Json jobs;
  Json consultations;
};

SplitReferences split_references(std::string_view stored) {
  SplitReferences split;
  // Most messages refer to nothing, and their references need no parsing.
  if (stored == "[]") return split;
  Json refs = parse_json_or(stored, Json::array());
  if (!refs.is_array()) return split;
  for (auto& entry : refs) {
    const Json* type = entry.is_object() && entry.contains("type") ? &entry["type"] : nullptr;
    if (type && *type == "delivery-job") split.jobs.push_back(std::move(entry));
    else if (type && *type == "consultation") split.consultations.push_back(std::move(entry));
    else if (type && *type == "corvana-result") split.results.push_back(std::move(entry));
    else split.references.push_back(std::move(entry));
  }
  return split;
}

void write_optional(JsonTextWriter& out, const std::optional<std::string_view>& text) {
  if (text) out.string(*text);
  else out.null();
}

}  // namespace

// What the message answers: its excerpt and who wrote it. A message that is
// gone or cannot be read still names its id, with an empty excerpt.
void MessageJsonWriter::write_reply(JsonTextWriter& out, const ChatMessageView& message) {
  if (!message.reply_to) return out.null();
  std::string excerpt;
  std::optional<std::string> kind;
  auto target = find_message(connection_, *message.reply_to);
  if (target && *target) {
    const auto& answered = **target;
    excerpt = squash_text(answered.body, 180);
    if (auto participants = list_participants(connection_, message.conversation_id)) {
      for (const auto& participant : *participants) {
        if (participant.id == answered.participant_id) kind = participant.kind;
      }
    }
  }
  out.begin_object();
  out.key("excerpt");
  out.string(excerpt);
  out.key("id");
  out.string(*message.reply_to);
  out.key("kind");
  write_optional(out, kind);
  out.key("label");
  write_optional(out, kind ? std::optional<std::string_view>(*kind == "agent" ? "Agent" : "Person") : std::nullopt);
  out.end_object();
}

void MessageJsonWriter::write(JsonTextWriter& out, const ChatMessageView& message) {
  const SplitReferences split = split_references(message.refs);
  const auto write_list = [&out](const Json& list) {
    if (list.is_null()) {
      out.begin_array();
      out.end_array();
    } else {
      out.value(list);
    }
  };
  // Keys in ascending byte order, as a value's object holds them.
  out.begin_object();
  out.key("consultations");
  write_list(split.consultations);
  out.key("createdAt");
  out.string(message.created_at);
  if (with_html_) {
    html_.clear();
    append_message_html(html_, message.body);
    out.key("html");
    out.string(html_);
  }
  out.key("id");
  out.string(message.id);
  out.key("jobs");
  write_list(split.jobs);
  out.key("participantId");
  out.string(message.participant_id);
  out.key("references");
  write_list(split.references);
  out.key("reply");
  write_reply(out, message);
  out.key("replyTo");
  write_optional(out, message.reply_to);
  out.key("results");
  write_list(split.results);
  out.key("sequence");
  out.number(message.sequence);
  out.key("text");
  out.string(message.body);
  out.key("turnId");
  write_optional(out, message.turn_id);
  out.end_object();
}

Json message_json(DbConnection& connection, const ChatMessage& message, bool with_html) {
  const std::string refs = write_json_lossy(message.refs);
  const auto view_of = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  const ChatMessageView view{message.id,   message.conversation_id, message.participant_id,
                             message.sequence, message.body,        refs,
                             message.created_at, view_of(message.reply_to), view_of(message.turn_id)};
  JsonTextWriter out;
  MessageJsonWriter(connection, with_html).write(out, view);
  return Json::parse(out.text());
}

}  // namespace elvast::chat
