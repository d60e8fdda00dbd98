/*
 * Stores consultations in chat_consultations, reads them back and turns them into JSON. Functions
 * given a DbConnection run on a connection the caller already holds; those given a ChatStore open
 * a read or write block on store.memory and call the connection-level ones inside it.
 * record_consultation joins the pieces: it looks for the exchange's consultation, checks the
 * limit, inserts the row and queues the answering turn within one write block.
 */
#include "chat/store/tables/consultation.h"

#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {

using memory::from_database;

// Columns are looked up by name, so a query using this mapper has to select them all, as SELECT *
// does, in whatever order. The first column that cannot be read ends the mapping with its error,
// so a half-filled consultation is not returned.
DbResult<Consultation> consultation_from_row(const DbRow& row) {
  Consultation c;
  // Only the first entry spells out std::pair: the element type is deduced from it, and the other
  // braced entries convert to that type.
  for (auto [name, field] :
       {std::pair{"id", &c.id}, {"origin_id", &c.origin_id}, {"exchange_id", &c.exchange_id},
        {"sender_id", &c.sender_id}, {"recipient_id", &c.recipient_id}, {"turn_id", &c.turn_id},
        {"note_message_id", &c.note_message_id}, {"created_at", &c.created_at}}) {
    auto value = row.text(name);
    if (!value) return std::unexpected(std::move(value).error());
    *field = std::move(*value);
  }
  auto noted = row.integer("noted");
  if (!noted) return std::unexpected(std::move(noted).error());
  // The flag is stored as an integer; 0 reads as false and other values as true.
  c.noted = *noted != 0;
  return c;
}

Json consultation_json(const Consultation& c) {
  // Each inner pair starts with a string, which makes the braced list a JSON object and not an
  // array.
  return {{"id", c.id},           {"originId", c.origin_id}, {"exchangeId", c.exchange_id},
          {"senderId", c.sender_id}, {"recipientId", c.recipient_id}, {"turnId", c.turn_id},
          {"noted", c.noted},     {"createdAt", c.created_at}};
}

std::expected<std::vector<Consultation>, ApiError> list_conversation_consultations(DbConnection& connection,
                                                                                   std::string_view account,
                                                                                   std::string_view conversation_id) {
  // ?1 is the conversation in both roles and ?2 the account, matching the order of the bound
  // arguments. The rowid keeps the order fixed when two rows share a timestamp.
  return from_database(query_rows(connection,
                                  "SELECT * FROM chat_consultations WHERE (origin_id=?1 OR exchange_id=?1) AND "
                                  "account_id=?2 ORDER BY created_at, rowid",
                                  consultation_from_row, conversation_id, account));
}

std::expected<std::int64_t, ApiError> count_consultations_since(DbConnection& connection,
                                                                std::string_view origin_id, std::string_view cutoff) {
  // count(*) yields a row even when nothing matches, so the fallback to 0 below only covers an
  // empty optional.
  auto count = TRY(from_database(
      query_optional(connection, "SELECT count(*) FROM chat_consultations WHERE origin_id=?1 AND created_at>=?2",
                     [](const DbRow& row) { return row.integer(0); }, origin_id, cutoff)));
  return count.value_or(0);
}

std::expected<std::optional<Consultation>, ApiError> find_consultation_by_turn(DbConnection& connection,
                                                                               std::string_view turn_id) {
  return from_database(query_optional(connection, "SELECT * FROM chat_consultations WHERE turn_id=?1",
                                      consultation_from_row, turn_id));
}

std::expected<void, ApiError> mark_consultation_noted(DbConnection& connection, std::string_view consultation_id) {
  // An id without a row updates nothing and still succeeds, and marking twice leaves the flag at
  // 1.
  TRY(from_database(connection.execute("UPDATE chat_consultations SET noted=1 WHERE id=?1", consultation_id)));
  return {};
}

std::expected<std::optional<Consultation>, ApiError> find_consultation_by_turn_locked(const ChatStore& store,
                                                                                      std::string_view turn_id) {
  return store.memory->read([&](DbConnection& c) { return find_consultation_by_turn(c, turn_id); });
}

std::expected<std::int64_t, ApiError> count_recent_consultations_locked(const ChatStore& store,
                                                                        std::string_view origin_id,
                                                                        std::string_view cutoff) {
  return store.memory->read([&](DbConnection& c) { return count_consultations_since(c, origin_id, cutoff); });
}

std::expected<Consultation, ApiError> record_consultation(const ChatStore& store, const Consultation& consultation,
                                                          std::string_view cutoff) {
  // The lookup, count, insert and turn update share this block so that the count still holds when
  // the row goes in.
  return store.memory->write([&](DbConnection& c) -> std::expected<Consultation, ApiError> {
    // The exchange's consultation is looked for before the count, so a
    // repeated request answers what it made even at the limit.
    for (auto& existing : TRY(list_conversation_consultations(c, store.account_id, consultation.exchange_id))) {
      // The list also holds consultations that have this conversation as their origin, so the
      // exchange id is compared again before a row is taken as the earlier answer.
      if (existing.exchange_id == consultation.exchange_id) return std::move(existing);
    }
    // With 9 recent rows the tenth is accepted; with 10 the request is refused before anything is
    // written, and the turn stays in preparing.
    if (TRY(count_consultations_since(c, consultation.origin_id, cutoff)) >= kMaxConsultationsPerHour) {
      return std::unexpected(api_error(429, "This conversation has reached its hourly consultation limit."));
    }
    // noted is written as a literal 0, whatever the given consultation holds, and the account
    // comes from the store.
    TRY(from_database(c.execute(
        "INSERT INTO chat_consultations(id, account_id, origin_id, exchange_id, sender_id, recipient_id, turn_id, "
        "note_message_id, noted, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9)",
        consultation.id, store.account_id, consultation.origin_id, consultation.exchange_id, consultation.sender_id,
        consultation.recipient_id, consultation.turn_id, consultation.note_message_id, consultation.created_at)));
    // The state condition leaves a turn in another state, such as blocked, as it is; matching no
    // row is not an error.
    TRY(from_database(
        c.execute("UPDATE chat_turns SET state='queued' WHERE id=?1 AND account_id=?2 AND state='preparing'",
                  consultation.turn_id, store.account_id)));
    // The returned copy has to match the inserted row, so noted is cleared here too.
    Consultation stored = consultation;
    stored.noted = false;
    return stored;
  });
}

}  // namespace elvast::chat
