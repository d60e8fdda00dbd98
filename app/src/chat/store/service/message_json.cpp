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

Json message_json(DbConnection& connection, const ChatMessage& message, bool with_html) {
  Json references = Json::array(), results = Json::array(), jobs = Json::array(), consultations = Json::array();
  if (message.refs.is_array()) {
    for (const auto& entry : message.refs) {
      const Json* type = entry.is_object() && entry.contains("type") ? &entry["type"] : nullptr;
      if (type && *type == "delivery-job") jobs.push_back(entry);
      else if (type && *type == "consultation") consultations.push_back(entry);
      else if (type && *type == "corvana-result") results.push_back(entry);
      else references.push_back(entry);
    }
  }
  // Filled in place: a page shows many messages, and an object built from a
  // list of pairs makes and copies every pair first.
  Json::object_t shown;
  shown.emplace("id", message.id);
  shown.emplace("sequence", message.sequence);
  shown.emplace("participantId", message.participant_id);
  shown.emplace("text", message.body);
  shown.emplace("replyTo", json_or_null(message.reply_to));
  shown.emplace("reply", reply_json(connection, message));
  shown.emplace("references", std::move(references));
  shown.emplace("results", std::move(results));
  shown.emplace("jobs", std::move(jobs));
  shown.emplace("consultations", std::move(consultations));
  shown.emplace("turnId", json_or_null(message.turn_id));
  shown.emplace("createdAt", message.created_at);
  if (with_html) shown.emplace("html", render_message_html(message.body));
  return Json(std::move(shown));
}

}  // namespace elvast::chat
