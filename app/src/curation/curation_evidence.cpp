/*
 * Turns the ranges of one curation run into a text of dated lines plus counts. Two bounded queries
 * fetch the rows; then one EvidenceWriter takes the message lines first and the memory changes
 * after them, so the changes get what is left of the shared byte budget. Lines that do not fit, or
 * exceed a line limit, are counted as omitted. Query errors end the build before anything is
 * written.
 */
#include "curation/curation_evidence.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/json_reader.h"
#include "core/text.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::curation {
namespace {

using memory::from_database;

// One row more than the 60 lines, so that a longer range shows up as omitted. The count tells that
// there was more, not how much: 65 waiting messages give 60 lines and 1 omitted.
constexpr std::int64_t kMessageRows = 61;
constexpr std::size_t kMessageLines = 60;
constexpr std::size_t kBodyChars = 1500;
// Four rows are read for each possible line, because several events of a record shrink to one line
// and the curator's own are dropped after the query.
constexpr std::int64_t kEventRows = 320;
constexpr std::size_t kEventLines = 80;
constexpr std::size_t kTitleChars = 120;
// Long messages reach this before the line limit: 60 bodies of 1,500 characters would need at
// least 90,000 bytes.
constexpr std::size_t kBudgetBytes = 28'000;

struct EvidenceMessage {
  std::int64_t sequence = 0;
  std::string id;
  std::string conversation_id;
  std::string conversation_title;
  std::string body;
  std::string participant_kind;
  std::string actor_id;
  std::string created_at;
};

struct EvidenceEvent {
  std::int64_t seq = 0;
  std::string record_id;
  std::string kind;
  std::string actor;
  std::string data;
  std::string created_at;
};

// The types and the names bound below must follow the column order of kMessageQuery. Seven of the
// columns are strings, so a swap would compile and quietly put values in the wrong fields.
DbResult<EvidenceMessage> read_evidence_message_row(const DbRow& row) {
  auto columns = read_columns<std::int64_t, std::string, std::string, std::string, std::string, std::string,
                              std::string, std::string>(row);
  if (!columns) return std::unexpected(columns.error());
  auto& [sequence, id, conversation, title, body, kind, actor, created_at] = *columns;
  return EvidenceMessage{sequence,         std::move(id),   std::move(conversation), std::move(title),
                         std::move(body),  std::move(kind), std::move(actor),        std::move(created_at)};
}

DbResult<EvidenceEvent> read_evidence_event_row(const DbRow& row) {
  auto columns = read_columns<std::int64_t, std::string, std::string, std::string, std::string, std::string>(row);
  if (!columns) return std::unexpected(columns.error());
  auto& [seq, record_id, kind, actor, data, created_at] = *columns;
  return EvidenceEvent{seq, std::move(record_id), std::move(kind), std::move(actor), std::move(data), std::move(created_at)};
}

// The messages of the run's chat range in the account's conversations that
// have the curator in them, as a participant agent or an attached agent.
constexpr std::string_view kMessageQuery =
    "SELECT m.sequence,m.id,m.conversation_id,c2.title,m.body,p.kind,p.actor_id,m.created_at "
    "FROM chat_messages m JOIN chat_conversations c2 ON c2.id=m.conversation_id "
    "JOIN chat_participants p ON p.id=m.participant_id "
    "WHERE c2.account_id=?1 AND m.sequence>?2 AND m.sequence<=?3 "
    "AND (EXISTS(SELECT 1 FROM chat_participants cp WHERE cp.conversation_id=m.conversation_id AND cp.kind='agent' "
    "AND cp.actor_id=?4) OR EXISTS(SELECT 1 FROM chat_agents ca WHERE ca.conversation_id=m.conversation_id "
    "AND ca.agent_id=?4)) "
    "ORDER BY m.sequence LIMIT ?5";

// The lower bound is excluded and the upper included, so a run that starts where another ended
// repeats no event. The curator's own events are still in the result and use up rows of the limit.
constexpr std::string_view kEventQuery =
    "SELECT seq,record_id,kind,actor,data,created_at FROM memory_events WHERE account_id=?1 AND seq>?2 AND seq<=?3 "
    "AND record_id IS NOT NULL ORDER BY seq LIMIT ?4";

// The text and the counts as they grow, with the byte budget the lines share.
class EvidenceWriter {
 public:
  // Appends the line when the budget still holds it; headings are not charged.
  bool write_line(const std::string& line, std::string_view heading_first = {}) {
    // A line goes in whole or not at all. A refusal leaves the budget as it was, so a shorter line
    // later may still fit, and the heading passed with a refused line is not written either.
    if (line.size() > budget_) {
      ++omitted_;
      return false;
    }
    text_ += heading_first;
    text_ += line;
    budget_ -= line.size();
    return true;
  }
  void write_heading(const std::string& heading) { text_ += heading; }
  void omit() { ++omitted_; }

  std::string& text() { return text_; }
  std::int64_t omitted() const { return omitted_; }

 private:
  std::string text_;
  std::size_t budget_ = kBudgetBytes;
  std::int64_t omitted_ = 0;
};

std::string speaker_of(const EvidenceMessage& message, std::string_view curator_id) {
  if (message.participant_kind == "person") return "The person";
  if (message.actor_id == curator_id) return "You";
  return "Agent " + message.actor_id;
}

std::string who_changed(const Json& actor) {
  const std::string* kind = json_text_member(actor, "kind");
  if (kind && *kind == "sync") return "the workspace sync";
  if (kind && *kind == "agent") {
    const std::string* id = json_text_member(actor, "id");
    return "agent " + (id ? *id : std::string("?"));
  }
  // A missing, unreadable or unknown kind also ends up here.
  return "the person";
}

// A damaged actor or data column must not fail the whole build; null has no members, so the
// callers use their fallback words.
Json parsed_or_null(const std::string& text) {
  auto value = read_json(text);
  return value ? std::move(*value) : Json(nullptr);
}

// Message lines, each conversation's stretch under its heading.
std::int64_t write_messages(EvidenceWriter& writer, const std::vector<EvidenceMessage>& messages,
                            std::string_view curator_id, Json& conversations) {
  std::int64_t written = 0;
  for (std::size_t index = 0; index < messages.size(); ++index) {
    const EvidenceMessage& message = messages[index];
    if (index >= kMessageLines) {
      writer.omit();
      continue;
    }
    // Compares with the previous message only, since rows come in sequence order. Messages from a,
    // b and a again give three headings, and a is listed twice in the stats.
    if (index == 0 || message.conversation_id != messages[index - 1].conversation_id) {
      writer.write_heading(fmt::format("\n### Conversation “{}” (conversation {})\n", message.conversation_title,
                                       message.conversation_id));
      conversations.push_back(message.conversation_id);
    }
    const std::string line = fmt::format("- [{}] [message {}] {}: {}\n", message.created_at, message.id,
                                         speaker_of(message, curator_id), first_chars(message.body, kBodyChars));
    if (writer.write_line(line)) ++written;
  }
  return written;
}

// One line per record, from its first change in the range by anyone but the curator.
std::int64_t write_events(EvidenceWriter& writer, const std::vector<EvidenceEvent>& events, std::string_view curator_id) {
  std::set<std::string> records_met;
  std::int64_t written = 0;
  for (const EvidenceEvent& event : events) {
    const Json actor = parsed_or_null(event.actor);
    const std::string* actor_id = json_text_member(actor, "id");
    // This test comes before the record is marked as met, so a change by the curator does not hide
    // a later one by somebody else.
    if (actor_id && *actor_id == curator_id) continue;
    // The record counts as met even if its line is then refused, so its later events are not tried
    // and it adds at most one to the omitted count.
    if (!records_met.insert(event.record_id).second) continue;
    if (static_cast<std::size_t>(written) >= kEventLines) {
      writer.omit();
      continue;
    }
    const Json data = parsed_or_null(event.data);
    const std::string* title = json_text_member(data, "title");
    const std::string* type = json_text_member(data, "type");
    const std::string clipped = title ? first_chars(*title, kTitleChars) : std::string();
    const std::string title_part = clipped.empty() ? std::string() : fmt::format("“{}”", clipped);
    const std::string line = fmt::format("- [{}] {} by {}: {} {} [record {}]\n", event.created_at, event.kind,
                                         who_changed(actor), type ? *type : std::string("record"), title_part,
                                         event.record_id);
    // The heading is offered until a first line is accepted, so it appears once, and not at all
    // when no line fits.
    if (writer.write_line(line, written == 0 ? "\n### Memory changes\n" : "")) ++written;
  }
  return written;
}

}  // namespace

std::expected<CurationEvidence, ApiError> build_curation_evidence(memory::MemoryStore& store, const CurationRun& run) {
  return store.read([&](DbConnection& connection) -> std::expected<CurationEvidence, ApiError> {
    const auto messages = TRY(from_database(query_rows(connection, kMessageQuery, read_evidence_message_row,
                                                       store.account_id(), run.chat_after, run.chat_upto,
                                                       run.curator_id, kMessageRows)));
    const auto events = TRY(from_database(query_rows(connection, kEventQuery, read_evidence_event_row, store.account_id(),
                                                     run.memory_after, run.memory_upto, kEventRows)));
    EvidenceWriter writer;
    Json conversations = Json::array();
    const std::int64_t message_lines = write_messages(writer, messages, run.curator_id, conversations);
    const std::int64_t event_lines = write_events(writer, events, run.curator_id);
    Json stats = {{"messages", message_lines},
                  {"events", event_lines},
                  {"conversations", std::move(conversations)},
                  {"omitted", writer.omitted()}};
    // The text is moved out last, after the stats have read the counts from the same writer.
    return CurationEvidence{std::move(writer.text()), std::move(stats)};
  });
}

}  // namespace elvast::curation
