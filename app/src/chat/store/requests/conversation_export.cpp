/*
 * Builds a download from one conversation: the participants and ordered messages are read in a
 * single store read and turned into text there, and the file name and media type are added
 * afterwards. Both formats start from the same participant and message JSON. Markdown is assembled
 * by hand from that JSON, while the JSON format also adds the conversation's summary and a schema
 * name.
 */
#include "chat/store/requests/conversation_export.h"

#include <fmt/format.h>

#include "chat/store/service/conversation_summary.h"
#include "chat/store/service/message_json.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/conversation.h"
#include "core/json_member.h"
#include "core/json_writer.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {

// Replaces character by character, so the length stays the same and a CR LF pair becomes two
// spaces: "a\r\nb" gives "a  b".
std::string flatten_line_breaks(std::string_view text) {
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return flat;
}

namespace {

// Anything that is not a string, null included, prints as empty text, so one odd field does not
// stop the export.
std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// The result points into `participants` and is valid only as long as that array is unchanged. Null
// means that no participant has this id.
const Json* author_of(const Json& participants, const Json& participant_id) {
  for (const auto& participant : participants) {
    if (json_member(participant, "id") == participant_id) return &participant;
  }
  return nullptr;
}

std::string markdown_transcript(const std::string& title, const Json& participants, const Json& messages) {
  // The title is flattened because a line break would end the Markdown heading and turn the rest
  // into body text.
  std::string out = "# " + flatten_line_breaks(title) + "\n\n";
  for (const auto& message : messages) {
    const Json* author = author_of(participants, json_member(message, "participantId"));
    // A message whose author is not found is labelled "Agent" with an empty actor. A known author
    // is "Person" when the kind is "person" or not a string, and "Agent" for any other kind.
    const Json kind = author ? json_member(*author, "kind") : Json("agent");
    const std::string label = !kind.is_string() || kind == "person" ? "Person" : "Agent";
    const std::string actor = author ? text_of(json_member(*author, "actorId")) : std::string();
    out += fmt::format("## {} · {}\n{}\n\n{}\n", label, actor, text_of(json_member(message, "createdAt")),
                       text_of(json_member(message, "text")));
    // A null or empty list iterates zero times, so such a message gets no reference lines. The
    // same holds for the jobs below.
    for (const auto& reference : json_member(message, "references")) {
      out += fmt::format("\nMemory reference: {} ({}; revision {})\n",
                         flatten_line_breaks(text_of(json_member(reference, "title"))),
                         text_of(json_member(reference, "id")), text_of(json_member(reference, "revision")));
    }
    for (const auto& job : json_member(message, "jobs")) {
      const Json& name = json_member(job, "name");
      out += fmt::format("\nDelivery job: {} ({}; project {})\n", name.is_string() ? name.get<std::string>() : "job",
                         text_of(json_member(job, "jobId")), text_of(json_member(job, "projectId")));
    }
    out += "\n";
  }
  return out;
}

}  // namespace

std::expected<Json, ApiError> export_conversation(ChatService& service, std::string_view conversation_id,
                                                  std::string_view format) {
  // The format is settled before the store is read. Below this check, anything other than "json"
  // can only be "markdown".
  if (format != "json" && format != "markdown") {
    return std::unexpected(api_error(400, "Choose JSON or Markdown export."));
  }
  const AgentNames names = agent_names_by_id(service.agents.get());
  std::string text = TRY(service.memory().read([&](DbConnection& c) -> std::expected<std::string, ApiError> {
    // This lookup is the one that takes the account id. The participant and message queries filter
    // by conversation id alone, so it must stay ahead of them.
    auto conversation = TRY(find_conversation(c, service.account_id, conversation_id));
    Json participants = Json::array();
    for (const auto& participant : TRY(list_participants(c, conversation_id))) {
      participants.push_back(participant_json(service, participant, names));
    }
    Json messages = Json::array();
    // The sequence order becomes the order of the transcript and of the JSON array.
    for (auto& message : TRY(memory::from_database(query_rows(
             c, "SELECT * FROM chat_messages WHERE conversation_id=?1 ORDER BY sequence", message_from_row,
             conversation_id)))) {
      messages.push_back(message_json(c, std::move(message), false));
    }
    // Markdown leaves here, before the summary is built, because the transcript needs only the
    // title.
    if (format == "markdown") return markdown_transcript(conversation.title, participants, messages);
    Json summary = TRY(conversation_summary(service, c, conversation, names));
    Json document = {{"conversation", std::move(summary)},
                     {"messages", std::move(messages)},
                     {"participants", std::move(participants)},
                     {"schema", "elvast.chat/1"}};
    auto written = write_pretty_json(document);
    if (!written) return std::unexpected(api_error(500, "The conversation could not be written as JSON."));
    return std::move(*written);
  }));
  // The format picks both extension and media type: a Markdown export is named
  // conversation-<id>.md and sent as text/markdown.
  const bool json = format == "json";
  return Json{{"filename", fmt::format("conversation-{}.{}", conversation_id, json ? "json" : "md")},
              {"mediaType", json ? "application/json" : "text/markdown"},
              {"text", std::move(text)}};
}

}  // namespace elvast::chat
