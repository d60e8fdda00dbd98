/*
 * Takes a person's message from request body to stored row and prepared reply turn, and moves the
 * read mark. A post is checked for form, its references are read, the message is stored in one
 * write, and only then is an agent looked up and a turn prepared. These steps do not share a
 * transaction: a failure after the write leaves the message stored, and repeating the request
 * picks up from there. The caller's message id is what makes a repeat recognisable, so each new
 * message needs an id of its own.
 */
#include "chat/store/requests/posting.h"

#include <set>

#include "chat/store/requests/conversation_requests.h"
#include "chat/store/service/conversation_summary.h"
#include "chat/store/service/message_json.h"
#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/conversation.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "memory/reads/context_document.h"
#include "memory/search/record_summary.h"

namespace elvast::chat {

using memory::from_database;

namespace {

constexpr std::string_view kReadOnly = "This conversation is read-only. Start a linked conversation to ask a follow-up.";
constexpr std::string_view kBadReferences = "Choose up to eight different Memory records.";

struct PostRequest {
  std::string id;
  std::string text;
  std::vector<std::string> references;
  std::optional<std::string> reply_to;
};

// A missing or non-text member becomes an empty string. For both "id" and "text" the checks in
// read_post refuse that, so a value such as 5 needs no error of its own.
std::string text_member(const Json& body, std::string_view key) {
  const auto* text = json_text_member(body, key);
  return text ? *text : std::string();
}

// Checks the form of the body without touching the database; whether the records and the reply
// target exist is settled later. Every refusal here is a 400.
std::expected<PostRequest, ApiError> read_post(const Json& body) {
  TRY(only_members(body, {"id", "text", "replyTo", "references"}, "Provide only the supported message fields."));
  PostRequest request{text_member(body, "id"), text_member(body, "text"), {}, std::nullopt};
  // The limit counts bytes, not characters: 65,536 pass and 65,537 do not. Trimming only serves to
  // detect blank text; the text itself is kept as sent, so "  hi  " keeps its spaces.
  if (!is_uuid_text(request.id) || request.text.size() > kMaxMessageBytes || trim_unicode(request.text).empty()) {
    return std::unexpected(api_error(400, "Write a message up to 64 KiB and provide a unique request ID."));
  }
  // A missing list and an explicit null are treated alike, as no references.
  const Json& references = json_member(body, "references");
  if (!references.is_null() && !references.is_array()) return std::unexpected(api_error(400, kBadReferences));
  std::set<std::string> seen;
  // The conditional yields a copy, which lives only as long as the loop, so no reference to an
  // element may be kept beyond it.
  for (const auto& element : references.is_array() ? references : Json::array()) {
    std::string id = element.is_string() ? element.get<std::string>() : std::string();
    // An element that is not a string has become empty and fails the id check. insert() reports
    // false for an id already seen, which refuses duplicates.
    if (!is_uuid_text(id) || !seen.insert(id).second) return std::unexpected(api_error(400, kBadReferences));
    request.references.push_back(std::move(id));
  }
  if (request.references.size() > kMaxReferences) return std::unexpected(api_error(400, kBadReferences));
  const Json& reply = json_member(body, "replyTo");
  if (!reply.is_null()) {
    if (!reply.is_string() || !is_uuid_text(reply.get_ref<const std::string&>())) {
      return std::unexpected(api_error(400, "Reply to a message in this conversation."));
    }
    request.reply_to = reply.get<std::string>();
  }
  return request;
}

Json text_or(const Json& value, std::string_view fallback) {
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) return value;
  return fallback;
}

// Both lists hold one entry per reference, in request order: refs is stored with the message, and
// sources goes to the turn.
struct Attachments {
  Json refs = Json::array();
  std::vector<ContextSource> sources;
};

// Each reference's entry for the message and its source for the turn; a
// document that cannot be read for the context is still attached.
std::expected<Attachments, ApiError> attach_references(ChatService& service, const std::vector<std::string>& ids) {
  Attachments attached;
  for (const auto& id : ids) {
    // An id without a readable record ends the whole post here, before anything is stored. That
    // differs from a document that cannot be read, which only marks its source below.
    Json summary = TRY(memory::get_record_summary(service.memory(), id));
    const Json title = text_or(json_member(summary, "title"), "Memory record");
    const Json& revision = json_member(summary, "revision");
    attached.refs.push_back({{"id", id}, {"title", title}, {"revision", revision.is_string() ? revision : Json(nullptr)}});
    auto document = service.memory().read(
        [&](DbConnection& c) { return memory::read_document_for_context(service.memory(), c, id); });
    // Starts from the summary's title and revision, which remain if the document cannot be read.
    // When it can, the document's own values replace them, because the two reads are separate and
    // the record may have changed in between.
    ContextSource source{.record_id = id, .title = title.get<std::string>()};
    if (revision.is_string()) source.revision = revision.get<std::string>();
    if (!document) {
      // The text stays unset here, which sets an unavailable source apart from a document whose
      // text is empty.
      source.status = "unavailable";
      source.reason = document.error().message;
    } else {
      const Json& doc_title = json_member(*document, "title");
      const Json& doc_revision = json_member(*document, "revision");
      const Json& revisions = json_member(*document, "revisions");
      const Json& text = json_member(*document, "text");
      source.status = "supplied";
      source.title = doc_title.is_string() ? doc_title.get<std::string>() : "Memory record";
      if (doc_revision.is_string()) source.revision = doc_revision.get<std::string>();
      source.revisions = revisions.is_array() ? revisions : Json::array();
      source.text = text.is_string() ? text.get<std::string>() : std::string();
    }
    attached.sources.push_back(std::move(source));
  }
  return attached;
}

// Compares ids and their order only, so [a, b] and [b, a] differ. Title and revision are left out
// on purpose: a record edited between two tries must not turn a repeat into a conflict.
bool same_references(const Json& refs, const std::vector<std::string>& ids) {
  if (!refs.is_array()) return ids.empty();
  if (refs.size() != ids.size()) return false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Json& id = json_member(refs[i], "id");
    if ((id.is_string() ? id.get<std::string>() : std::string()) != ids[i]) return false;
  }
  return true;
}

// Stores the message; the stored message's view when the same request was
// stored before.
std::expected<std::optional<Json>, ApiError> post_message_transaction(ChatService& service,
                                                                      std::string_view conversation_id,
                                                                      const PostRequest& request, const Json& refs) {
  return service.memory().write([&](DbConnection& c) -> std::expected<std::optional<Json>, ApiError> {
    // Checked again although post_message has already done so: that read ended before the
    // references were fetched, and the conversation may have become read-only since.
    auto conversation = TRY(find_conversation(c, service.account_id, conversation_id));
    if (!conversation.writable) return std::unexpected(api_error(403, kReadOnly));
    // Looks the id up across conversations, so an id used elsewhere is a conflict too. A repeat
    // must match in conversation, text, reply target and references; the same id with "other" in
    // place of "hello" gives 409.
    if (auto stored = TRY(find_message(c, request.id))) {
      if (stored->conversation_id == conversation_id && stored->body == request.text &&
          stored->reply_to == request.reply_to && same_references(stored->refs, request.references)) {
        return std::optional(message_json(c, std::move(*stored), true));
      }
      return std::unexpected(api_error(409, "That message request ID is already in use."));
    }
    // Only the presence of a sequence matters: none means that the target is not a message of this
    // conversation.
    if (request.reply_to && !TRY(message_sequence(c, conversation_id, *request.reply_to))) {
      return std::unexpected(api_error(400, "Reply to a message in this conversation."));
    }
    // Owning the conversation is not enough to write in it; the account must also be a participant
    // of kind "person".
    auto person = TRY(participant_id(c, conversation_id, "person", service.account_id));
    if (!person) return std::unexpected(api_error(403, "You cannot send messages to this conversation."));
    TRY(insert_message(c, service.account_id,
                       NewMessage{std::string(conversation_id), *person, request.id, request.text, refs,
                                  request.reply_to, std::nullopt}));
    // An empty optional tells the caller that the message is new, while a value is the view of one
    // stored earlier.
    return std::optional<Json>();
  });
}

// Counts turns in any state, so a reply that was canceled or interrupted still counts and a
// repeated post does not start another.
std::expected<bool, ApiError> request_has_turn(ChatService& service, std::string_view conversation_id,
                                               std::string_view message_id) {
  auto count = TRY(service.memory().read([&](DbConnection& c) {
    return from_database(query_optional(
        c, "SELECT count(*) FROM chat_turns WHERE account_id=?1 AND conversation_id=?2 AND request_message_id=?3",
        [](const DbRow& row) { return row.integer(0); }, service.account_id, conversation_id, message_id));
  }));
  return count.value_or(0) > 0;
}

std::expected<Json, ApiError> stored_message_json(ChatService& service, std::string_view message_id) {
  return service.memory().read([&](DbConnection& c) -> std::expected<Json, ApiError> {
    auto message = TRY(find_message(c, message_id));
    if (!message) return std::unexpected(api_error(404, "The message was not saved."));
    return message_json(c, std::move(*message), true);
  });
}

// The agent bound to the conversation, else the main agent; none when the
// agents store gives none.
std::expected<std::optional<AgentRecord>, ApiError> answering_agent(ChatService& service,
                                                                    std::string_view conversation_id) {
  // Looked up before the test for an agents store, so an error in reading the binding is reported
  // even when there is no such store.
  auto bound = TRY(find_conversation_agent_locked(service.store, conversation_id));
  if (!service.agents) return std::nullopt;
  if (bound) {
    auto agent = service.agents->agent(*bound);
    // A bound agent that cannot be fetched gives none. The main agent does not step in, since it
    // would answer in place of the one chosen for this conversation.
    if (!agent) return std::nullopt;
    return std::optional(std::move(*agent));
  }
  auto main = service.agents->main_agent();
  if (!main) return std::nullopt;
  return std::move(*main);
}

}  // namespace

std::expected<Json, ApiError> post_message(ChatService& service, std::string_view conversation_id, const Json& body) {
  const PostRequest request = TRY(read_post(body));
  auto conversation = TRY(service.memory().read(
      [&](DbConnection& c) { return find_conversation(c, service.account_id, conversation_id); }));
  // Refuses early, before the references are read one by one.
  if (!conversation.writable) return std::unexpected(api_error(403, kReadOnly));
  Attachments attached = TRY(attach_references(service, request.references));
  if (auto stored = TRY(post_message_transaction(service, conversation_id, request, attached.refs))) {
    // Three cases meet here. A repeat with a turn is finished and returns the stored view; a
    // repeat without one goes on to prepare it; a new message goes on as well.
    if (TRY(request_has_turn(service, conversation_id, request.id))) return std::move(*stored);
  }
  auto agent = TRY(answering_agent(service, conversation_id));
  // Having no agent is not an error: the message stays stored and simply gets no turn.
  if (!agent) return stored_message_json(service, request.id);
  if (!service.turn_work) {
    return std::unexpected(api_error(
        503, "Your message was saved, but its reply could not be queued: replies are not available in this process."));
  }
  // On a repeat the sources are those read just now, while the stored message keeps the references
  // of the first post.
  TurnPreparation preparation{.conversation_id = std::string(conversation_id),
                              .history_conversation_id = std::string(conversation_id),
                              .agent = std::move(*agent),
                              .kind = "reply",
                              .request_message_id = request.id,
                              .request_text = request.text,
                              .request_label = "The person's message",
                              .sources = std::move(attached.sources),
                              .history_messages = kReplyHistoryMessages,
                              .history_characters = kReplyHistoryCharacters};
  // The message is already committed, so a failure keeps the status of the preparation but says
  // that the message was saved. Sending the same body again then retries only the turn.
  if (auto turn = service.turn_work->prepare_turn(service, preparation); !turn) {
    return std::unexpected(api_error(
        turn.error().status, "Your message was saved, but its reply could not be queued: " + turn.error().message));
  }
  return stored_message_json(service, request.id);
}

std::expected<Json, ApiError> mark_conversation_read(ChatService& service, std::string_view conversation_id) {
  // Fetched before the write begins, so the agents store is not consulted while the write is open.
  const AgentNames names = agent_names_by_id(service.agents.get());
  return service.memory().write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    // Called only for its error: an unknown conversation must be refused before a view row is made
    // for it.
    TRY(find_conversation(c, service.account_id, conversation_id));
    auto newest = TRY(from_database(query_optional(
        c, "SELECT coalesce(max(sequence),0) FROM chat_messages WHERE conversation_id=?1",
        [](const DbRow& row) { return row.integer(0); }, conversation_id)));
    // A first visit inserts the row unpinned; later ones touch only the mark, so a pin survives.
    // max() stops the mark from moving back: a stored 105 with a newest message of 5 stays 105.
    TRY(from_database(c.execute(
        "INSERT INTO chat_views(account_id, conversation_id, pinned, read_sequence) VALUES(?1, ?2, 0, ?3) "
        "ON CONFLICT(account_id, conversation_id) DO UPDATE SET "
        "read_sequence=max(chat_views.read_sequence, excluded.read_sequence)",
        service.account_id, conversation_id, newest.value_or(0))));
    // Read again after the mark is written, so the summary is built from the rows as they now
    // stand.
    auto conversation = TRY(find_conversation(c, service.account_id, conversation_id));
    return conversation_summary(service, c, conversation, names);
  });
}

}  // namespace elvast::chat
