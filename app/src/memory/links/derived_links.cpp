/*
 * Turns the links written in a record's text, and the target of an embed, into stored edges marked
 * `derived`. A rebuild deletes the record's derived rows, gathers candidate targets from its
 * current body and data, and inserts those that resolve. When a title appears, a full-text search
 * finds bodies that may mention it, and those that do go through the same rebuild.
 */
#include "memory/links/derived_links.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "memory/links/memory_edge.h"
#include "memory/links/text_links.h"
#include "memory/schema/record_type.h"
#include "memory/store/record_snapshot.h"
#include "memory/store/store_queries.h"

namespace elvast::memory {
namespace {

using Candidate = std::pair<std::string, std::string_view>;  // target id, link type

// When several live records share a title, the most recently updated one wins. The block types are
// spliced in as text, while account and title are bound.
std::string title_lookup_sql() {
  return fmt::format(
      "SELECT id FROM memory_records WHERE account_id=? AND title=? COLLATE NOCASE AND deleted_at IS NULL AND type "
      "NOT IN ({}) ORDER BY updated_at DESC LIMIT 1",
      block_types_sql_list());
}

std::expected<std::vector<Candidate>, ApiError> link_candidates(const MemoryStore& store, DbConnection& connection,
                                                                const MemoryRecord& record) {
  const TextLinks links = parse_text_links(record.body);
  std::vector<Candidate> candidates;
  for (const auto& id : links.mention_ids) candidates.emplace_back(id, kMentionsLink);
  const std::string sql = title_lookup_sql();
  for (const auto& title : links.mention_titles) {
    // A title that no live record has adds no candidate; relink_title_mentions can pick the
    // mention up once such a record exists.
    auto found = TRY(from_database(
        query_optional(connection, sql, [](const DbRow& row) { return row.text(0); }, store.account_id(), title)));
    if (found) candidates.emplace_back(std::move(*found), kMentionsLink);
  }
  for (const auto& id : links.reference_ids) candidates.emplace_back(id, kReferencesLink);
  if (record.type == "embed") {
    const Json target = key_or_null(json_object_or_empty(record.data), "target");
    if (target.is_string()) candidates.emplace_back(target.get<std::string>(), kEmbedsLink);
  }
  return candidates;
}

// ASCII letters compared without case, everything else byte for byte.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Folding only A to Z matches SQLite's NOCASE in the title lookup, so both agree on which titles
  // are equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Doubles inner quotes so that the whole title is one full-text phrase: a"b becomes "a""b".
// Unquoted, parts of a title could be read as query syntax.
std::string quoted_phrase(std::string_view text) {
  std::string phrase = "\"";
  for (char c : text) {
    phrase += c;
    if (c == '"') phrase += '"';
  }
  return phrase + "\"";
}

}  // namespace

std::expected<void, ApiError> rebuild_derived_links(const MemoryStore& store, DbConnection& connection,
                                                    const MemoryRecord& record) {
  TRY(run_statement(connection, "DELETE FROM memory_edges WHERE source_id=? AND origin='derived'", record.id));
  // Checked after the delete, so a trashed record loses its old derived links and gains none.
  if (record.deleted_at) return {};
  const auto candidates = TRY(link_candidates(store, connection, record));
  for (const auto& [target, type] : candidates) {
    if (target == record.id) continue;
    const auto exists = TRY(select_record(store, connection, target));
    if (!exists) continue;
    // OR IGNORE skips a row that breaks a uniqueness rule of the table, where a plain insert would
    // end the rebuild with an error.
    TRY(run_statement(connection, "INSERT OR IGNORE INTO memory_edges VALUES (?,?,?,?,?,'derived',NULL,?,'memory')",
                      new_uuid_string(), store.account_id(), record.id, target, type, now_timestamp()));
  }
  return {};
}

std::expected<void, ApiError> relink_title_mentions(const MemoryStore& store, DbConnection& connection,
                                                    std::string_view title) {
  // CROSS JOIN keeps the full-text match as the outer loop: left to itself
  // the planner walks every record of the account and asks the index once
  // per record, which makes each new title cost as much as the whole account.
  const auto rows = TRY(query_record_rows(
      connection,
      "SELECT r.* FROM memory_search CROSS JOIN memory_records r ON r.seq=memory_search.rowid WHERE memory_search "
      "MATCH ? "
      "AND r.account_id=? AND r.deleted_at IS NULL LIMIT 50",
      "body:" + quoted_phrase(title), store.account_id()));
  for (const auto& row : rows) {
    // A phrase match shows only that the words occur in the body; parsing it again keeps the
    // bodies that truly link the title.
    const TextLinks links = parse_text_links(row.body);
    for (const auto& mention : links.mention_titles) {
      if (!equal_ignoring_ascii_case(mention, title)) continue;
      TRY(rebuild_derived_links(store, connection, row));
      // One rebuild covers all links of the row, so a second mention of the title needs no other.
      break;
    }
  }
  return {};
}

}  // namespace elvast::memory
