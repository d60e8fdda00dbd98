#include "memory/search/record_summary.h"

#include <fmt/format.h>

#include <tuple>

#include "core/text.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/schema/record_type.h"
#include "memory/text/unicode_text.h"

namespace elvast::memory {
namespace {

std::expected<std::string, ApiError> first_blocks_text(DbConnection& connection, const MemoryRecord& record) {
  const std::string sql = fmt::format(
      "SELECT body FROM memory_records WHERE parent_id=? AND deleted_at IS NULL AND type IN ({}) ORDER BY position "
      "LIMIT 3",
      block_types_sql_list());
  const auto bodies = TRY(from_database(query_text_column(connection, sql, record.id)));
  return fmt::format("{}", fmt::join(bodies, " \u00b7 "));
}

}  // namespace

std::expected<Json, ApiError> record_summary_json(DbConnection& connection, const MemoryRecord& record) {
  Json summary = TRY(record_json(connection, record));
  std::string body = summary["body"].is_string() ? summary["body"].get<std::string>() : std::string();
  summary.erase("body");
  std::string excerpt = first_chars(body, kExcerptMaxChars);
  if (excerpt.empty() && !is_block_type(record.type)) {
    excerpt = first_chars(TRY(first_blocks_text(connection, record)), kExcerptMaxChars);
  }
  const auto counts = TRY(from_database(query_optional(
      connection,
      "SELECT (SELECT count(*) FROM memory_edges WHERE source_id=?1),(SELECT count(*) FROM memory_edges WHERE "
      "target_id=?1)",
      [](const DbRow& row) { return read_columns<std::int64_t, std::int64_t>(row); }, record.id)));
  const auto [outgoing, incoming] = counts.value_or(std::tuple<std::int64_t, std::int64_t>{0, 0});
  summary["excerpt"] = std::move(excerpt);
  summary["links"] = Json{{"incoming", incoming}, {"outgoing", outgoing}};
  return summary;
}

std::expected<Json, ApiError> get_record_summary(MemoryStore& store, std::string_view record_id) {
  return store.read([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto record = TRY(require_record(store, connection, record_id));
    return record_summary_json(connection, record);
  });
}

}  // namespace elvast::memory
