/*
 * Builds the short JSON of a record by taking its JSON without the body and adding an excerpt and
 * two link counts. The added values travel in a SummaryExtras, filled either by separate queries
 * for a single record or by a caller that selects the expressions of summary_extras_sql beside its
 * rows. Both ways end in summary_with, so the conditions for reading block texts must stay alike
 * in the SQL and in the C++.
 */
#include "memory/search/record_summary.h"

#include <fmt/format.h>

#include <tuple>

#include "core/text.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/schema/record_type.h"
#include "memory/text/unicode_text.h"

namespace elvast::memory {

// Children that are not blocks are left out by the type condition; a record without live blocks
// gives an empty text.
std::expected<std::string, ApiError> first_blocks_text(DbConnection& connection, const MemoryRecord& record) {
  // Built once: the statement cache finds a statement by its text.
  static const std::string kSql = fmt::format(
      "SELECT body FROM memory_records WHERE parent_id=? AND deleted_at IS NULL AND {} ORDER BY position LIMIT 3",
      block_type_sql("type"));
  const auto bodies = TRY(from_database(query_text_column(connection, kSql, record.id)));
  return fmt::format("{}", fmt::join(bodies, " \u00b7 "));
}

// The innermost query sorts and cuts to three rows before group_concat joins them; a LIMIT beside
// the aggregate would cut its single result row instead. With no ELSE, the third column is NULL
// for blocks and for records that have a body.
std::string summary_extras_sql() {
  return fmt::format(
      "(SELECT count(*) FROM memory_edges WHERE source_id=r.id),(SELECT count(*) FROM memory_edges WHERE "
      "target_id=r.id),CASE WHEN r.body='' AND NOT {} THEN (SELECT group_concat(body,' \u00b7 ') FROM "
      "(SELECT b.body FROM memory_records b WHERE b.parent_id=r.id AND b.deleted_at IS NULL AND {} "
      "ORDER BY b.position LIMIT 3)) END",
      block_type_sql("r.type"), block_type_sql("b.type"));
}

namespace {

// `Record` is `const MemoryRecord&`, whose texts are copied, or
// `MemoryRecord`, whose texts are moved into the JSON.
template <class Record>
std::expected<Json, ApiError> summary_with(DbConnection& connection, Record&& record, const SummaryExtras& extras) {
  // Taken before the record is forwarded, because the call below may move the body away.
  std::string excerpt = first_chars(record.body, kExcerptMaxChars);
  // A block with an empty body keeps an empty excerpt, even when it has blocks inside it.
  if (excerpt.empty() && !is_block_type(record.type)) excerpt = first_chars(extras.blocks_text, kExcerptMaxChars);
  Json summary = TRY(record_json_without_body(connection, std::forward<Record>(record)));
  auto& members = summary.get_ref<Json::object_t&>();
  members.emplace("excerpt", std::move(excerpt));
  Json::object_t links;
  links.emplace("incoming", extras.incoming);
  links.emplace_hint(links.end(), "outgoing", extras.outgoing);
  members.emplace("links", std::move(links));
  return summary;
}

}  // namespace

std::expected<Json, ApiError> record_summary_json(DbConnection& connection, const MemoryRecord& record,
                                                  const SummaryExtras& extras) {
  return summary_with(connection, record, extras);
}

std::expected<Json, ApiError> record_summary_json(DbConnection& connection, MemoryRecord&& record,
                                                  const SummaryExtras& extras) {
  return summary_with(connection, std::move(record), extras);
}

std::expected<Json, ApiError> record_summary_json(DbConnection& connection, const MemoryRecord& record) {
  SummaryExtras extras;
  if (record.body.empty() && !is_block_type(record.type)) extras.blocks_text = TRY(first_blocks_text(connection, record));
  // ?1 stands twice in the statement, so the one bound id serves both counts.
  const auto counts = TRY(from_database(query_optional(
      connection,
      "SELECT (SELECT count(*) FROM memory_edges WHERE source_id=?1),(SELECT count(*) FROM memory_edges WHERE "
      "target_id=?1)",
      [](const DbRow& row) { return read_columns<std::int64_t, std::int64_t>(row); }, record.id)));
  // Outgoing comes first, as in the SELECT, where the record is the source of the links counted
  // first.
  std::tie(extras.outgoing, extras.incoming) = counts.value_or(std::tuple<std::int64_t, std::int64_t>{0, 0});
  return record_summary_json(connection, record, extras);
}

std::expected<Json, ApiError> get_record_summary(MemoryStore& store, std::string_view record_id) {
  return store.read([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto record = TRY(require_record(store, connection, record_id));
    return record_summary_json(connection, record);
  });
}

}  // namespace elvast::memory
