#include "chat/store/service/message_json.h"

#include "chat/render/message_html.h"
#include "chat/store/tables/conversation.h"
#include "core/json_member.h"
#include "core/text.h"

namespace elvast::chat {
namespace {

// What the message answers: its excerpt and who wrote it. A message that is
// gone or cannot be read still names its id, with an empty excerpt.
Json reply_json(DbConnection& connection, const ChatMessage& message) {
  if (!message.reply_to) return nullptr;
  Json reply = {{"id", *message.reply_to}, {"excerpt", ""}, {"kind", nullptr}, {"label", nullptr}};
  auto target = find_message(connection, *message.reply_to);
  if (!target || !*target) return reply;
  const auto& answered = **target;
  reply["id"] = answered.id;
  reply["excerpt"] = squash_text(answered.body, 180);
  auto participants = list_participants(connection, message.conversation_id);
  if (!participants) return reply;
  for (const auto& participant : *participants) {
    if (participant.id != answered.participant_id) continue;
    reply["kind"] = participant.kind;
    reply["label"] = participant.kind == "agent" ? "Agent" : "Person";
  }
  return reply;
}

}  // namespace

Json message_json(DbConnection& connection, ChatMessage message, bool with_html) {
  Json references = Json::array(), results = Json::array(), jobs = Json::array(), consultations = Json::array();
  if (message.refs.is_array()) {
    for (auto& entry : message.refs) {
      const Json* type = entry.is_object() && entry.contains("type") ? &entry["type"] : nullptr;
      if (type && *type == "delivery-job") jobs.push_back(std::move(entry));
      else if (type && *type == "consultation") consultations.push_back(std::move(entry));
      else if (type && *type == "corvana-result") results.push_back(std::move(entry));
      else references.push_back(std::move(entry));
    }
  }
  // Filled in place and in key order, each key placed after the last one:
  // a page shows many messages, and an object built from a list of pairs
  // makes and copies every pair first and searches the object for each key.
  Json html = with_html ? Json(render_message_html(message.body)) : Json();
  Json reply = reply_json(connection, message);
  Json::object_t shown;
  const auto put = [&shown](const char* key, Json value) { shown.emplace_hint(shown.end(), key, std::move(value)); };
  put("consultations", std::move(consultations));
  put("createdAt", std::move(message.created_at));
  if (with_html) put("html", std::move(html));
  put("id", std::move(message.id));
  put("jobs", std::move(jobs));
  put("participantId", std::move(message.participant_id));
  put("references", std::move(references));
  put("reply", std::move(reply));
  put("replyTo", json_or_null(message.reply_to));
  put("results", std::move(results));
  put("sequence", message.sequence);
  put("text", std::move(message.body));
  put("turnId", json_or_null(message.turn_id));
  return Json(std::move(shown));
}

}  // namespace elvast::chat
