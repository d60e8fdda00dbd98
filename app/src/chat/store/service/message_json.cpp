#include "chat/store/service/message_json.h"

#include "core/text.h"

namespace elvast::chat {
namespace {

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A short description of the message replied to, or null when it is gone.
Json reply_json(DbConnection& connection, const std::optional<std::string>& reply_to) {
  if (!reply_to) return nullptr;
  auto target = find_message(connection, *reply_to);
  if (!target || !*target) return nullptr;
  const auto& m = **target;
  return {{"id", m.id}, {"participantId", m.participant_id}, {"text", squash_text(m.body, 140)}};
}

}  // namespace

std::string plain_message_html(std::string_view body) {
  std::string html = "<p>";
  for (char c : body) {
    switch (c) {
      case '&': html += "&amp;"; break;
      case '<': html += "&lt;"; break;
      case '>': html += "&gt;"; break;
      case '"': html += "&quot;"; break;
      case '\'': html += "&#39;"; break;
      case '\n': html += "<br>"; break;
      default: html += c;
    }
  }
  return html + "</p>";
}

Json message_json(const ChatService& service, DbConnection& connection, const ChatMessage& message, bool with_html) {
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
  Json shown = {{"id", message.id},
                {"sequence", message.sequence},
                {"participantId", message.participant_id},
                {"text", message.body},
                {"replyTo", optional_json(message.reply_to)},
                {"reply", reply_json(connection, message.reply_to)},
                {"references", std::move(references)},
                {"results", std::move(results)},
                {"jobs", std::move(jobs)},
                {"consultations", std::move(consultations)},
                {"turnId", optional_json(message.turn_id)},
                {"createdAt", message.created_at}};
  if (with_html) {
    shown["html"] = service.turn_work ? service.turn_work->render_html(message.body) : plain_message_html(message.body);
  }
  return shown;
}

}  // namespace elvast::chat
