/*
 * Creates and removes the links that a user or other actor makes by hand, and records each change
 * as an event on the source record. Creation checks the shape of the request, then type and note,
 * then both records, and only then looks for an equal link and counts the existing ones, so a
 * refused request writes nothing. Link types that Memory derives itself are refused here, and
 * derived links cannot be deleted here, which keeps manual edges apart from those rebuilt from
 * text.
 */
#include "memory/links/manual_links.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/json_member.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "memory/links/memory_edge.h"
#include "memory/store/memory_event.h"
#include "memory/store/memory_record.h"
#include "memory/store/record_snapshot.h"
#include "memory/store/store_queries.h"
#include "memory/text/unicode_text.h"

namespace elvast::memory {
namespace {

constexpr std::size_t kMaxLinkTypeChars = 60;
constexpr std::array<std::string_view, 4> kRequestKeys = {"sourceId", "targetId", "type", "note"};

std::unexpected<ApiError> refused(std::uint16_t status, std::string_view message) {
  return std::unexpected(api_error(status, message));
}

std::expected<std::string, ApiError> link_type(const Json& request) {
  // Only a missing type falls back to the default; an explicit null is not a string and is
  // refused, unlike a null note, which means no note.
  if (!request.contains("type")) return std::string("related");
  const Json& type = request["type"];
  if (!type.is_string() || !is_link_type_name(type.get_ref<const std::string&>())) {
    return refused(400, "Name the relationship in lower case, e.g. related, depends_on or source.");
  }
  const auto& name = type.get_ref<const std::string&>();
  if (name == kMentionsLink || name == kReferencesLink || name == kEmbedsLink || name == kContainsLink) {
    return refused(400, name + " links are kept by Memory itself from text and embeds.");
  }
  return name;
}

std::expected<std::optional<std::string>, ApiError> link_note(const Json& request) {
  const Json note = key_or_null(request, "note");
  if (note.is_null()) return std::nullopt;
  // The limit counts characters rather than bytes, so a note in a non-Latin script gets the same
  // room.
  if (!note.is_string() || char_count(note.get_ref<const std::string&>()) > kMaxLinkNoteChars) {
    return refused(400, "A link note can be at most 500 characters.");
  }
  return note.get<std::string>();
}

std::expected<std::optional<Json>, ApiError> select_link(DbConnection& connection, std::string_view sql,
                                                         const auto&... args) {
  return from_database(query_optional(connection, sql, read_memory_edge_row, args...));
}

}  // namespace

bool is_link_type_name(std::string_view type) {
  // Counting bytes is enough, as a name that passes holds only ASCII. The first sign must be a
  // letter: depends_on passes, while 2nd, _x and Related do not.
  if (type.empty() || type.size() > kMaxLinkTypeChars || type[0] < 'a' || type[0] > 'z') return false;
  return std::all_of(type.begin(), type.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.' || c == '-';
  });
}

std::expected<Json, ApiError> insert_link(const MemoryStore& store, DbConnection& connection, const Json& request,
                                          const Actor& actor) {
  // A key outside the list refuses the whole request, so a misspelt field is reported and not
  // silently ignored.
  if (!request.is_object() || std::any_of(request.items().begin(), request.items().end(), [](const auto& item) {
        return std::find(kRequestKeys.begin(), kRequestKeys.end(), item.key()) == kRequestKeys.end();
      })) {
    return refused(400, "Link a source to a target with a type.");
  }
  const std::string type = TRY(link_type(request));
  const auto note = TRY(link_note(request));
  const auto source =
      TRY(require_not_trashed(TRY(require_record(store, connection, json_string_or_empty(key_or_null(request, "sourceId"))))));
  const auto target =
      TRY(require_not_trashed(TRY(require_record(store, connection, json_string_or_empty(key_or_null(request, "targetId"))))));
  if (source.id == target.id) return refused(400, "A record cannot link to itself.");

  // Repeating a request returns the stored link unchanged: a different note is not saved and no
  // event is added. Looking before the count lets a repeat succeed even when the source is at its
  // limit.
  auto existing = TRY(select_link(connection, "SELECT * FROM memory_edges WHERE source_id=? AND target_id=? AND type=?",
                                  source.id, target.id, type));
  if (existing) return std::move(*existing);
  // Derived links count towards the limit too, since the query does not filter by origin.
  const auto outgoing = TRY(query_integer(connection, "SELECT count(*) FROM memory_edges WHERE source_id=?", source.id));
  if (outgoing >= kMaxOutgoingLinks) return refused(413, "This record has 500 links. Remove one first.");

  const std::string id = new_uuid_string();
  // The values are matched to columns by position, so a change to the table's column order must be
  // repeated here and in the derived insert.
  TRY(run_statement(connection, "INSERT INTO memory_edges VALUES (?,?,?,?,?,'manual',?,?,?)", id, store.account_id(),
                    source.id, target.id, type, note, now_timestamp(), actor_label(actor)));
  const Json data = {{"edgeId", id}, {"note", note ? Json(*note) : Json(nullptr)}, {"sourceId", source.id},
                     {"targetId", target.id}, {"type", type}};
  TRY(append_memory_event(store, connection, source.id, "edge.created", actor, std::nullopt, std::nullopt, data));
  // Reading the row back gives a new link the same JSON form as one that already existed.
  auto link = TRY(select_link(connection, "SELECT * FROM memory_edges WHERE id=?", id));
  return link ? std::move(*link) : Json(nullptr);
}

std::expected<Json, ApiError> create_link(MemoryStore& store, const Json& request, const Actor& actor) {
  return store.write([&](DbConnection& connection) { return insert_link(store, connection, request, actor); });
}

std::expected<Json, ApiError> delete_link(MemoryStore& store, std::string_view link_id, const Actor& actor) {
  return store.write([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    // Filtering by account makes a link of another account answer 404, just like an unknown id.
    auto link = TRY(select_link(connection, "SELECT * FROM memory_edges WHERE id=? AND account_id=?", link_id,
                                store.account_id()));
    if (!link) return refused(404, "Link not found in your Memory.");
    // Removing such a row would not last: the next rebuild of the source record would insert it
    // again while its text still holds the link.
    if ((*link)["origin"] == "derived") return refused(409, "This link comes from the text. Edit the text to remove it.");
    TRY(run_statement(connection, "DELETE FROM memory_edges WHERE id=?", link_id));
    // The row is gone by now, so the event takes its ends and type from the copy read before the
    // delete.
    const Json data = {{"edgeId", std::string(link_id)}, {"sourceId", (*link)["sourceId"]},
                       {"targetId", (*link)["targetId"]}, {"type", (*link)["type"]}};
    TRY(append_memory_event(store, connection, (*link)["sourceId"].get<std::string>(), "edge.removed", actor,
                            std::nullopt, std::nullopt, data));
    return Json{{"id", std::string(link_id)}, {"removed", true}};
  });
}

}  // namespace elvast::memory
