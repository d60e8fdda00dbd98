#include "memory/search/record_search.h"

#include <fmt/format.h>

#include "core/text.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/schema/record_type.h"
#include "memory/search/record_query.h"
#include "memory/store/memory_record.h"
#include "memory/store/record_snapshot.h"
#include "memory/store/record_walks.h"
#include "memory/text/query_words.h"
#include "memory/text/unicode_text.h"
#include "memory/store/read_snapshot.h"

namespace elvast::memory {
namespace {

constexpr std::size_t kMaxSearchChars = 200;
constexpr std::size_t kMaxSearchTagChars = 40;

struct SearchRow {
  MemoryRecord record;
  std::string snippet;
};

DbResult<SearchRow> read_search_row(const DbRow& row) {
  auto record = read_memory_record_row(row);
  if (!record) return std::unexpected(std::move(record).error());
  auto snippet = row.text("snippet");
  if (!snippet) return std::unexpected(std::move(snippet).error());
  return SearchRow{std::move(*record), std::move(*snippet)};
}

std::expected<Json, ApiError> list_instead(const MemoryStore& store, DbConnection& connection, std::string_view type,
                                           std::string_view tag, std::int64_t limit) {
  RecordQuery query;
  query.scope = "all";
  if (!type.empty()) query.types = {std::string(type)};
  query.tag = std::string(tag);
  query.limit = limit;
  const Json page = TRY(query_records(store, connection, query));
  const Json records = key_or_null(page, "records");
  return Json{{"results", summary_search_hits(records.is_array() ? records : Json::array())}};
}

std::expected<Json, ApiError> search_hits(const MemoryStore& store, DbConnection& connection,
                                          const std::vector<std::string>& words, std::string_view type,
                                          std::string_view tag, std::int64_t limit) {
  // The match stays the outer loop whatever filters follow (see
  // relink_title_mentions): a type or tag must not turn the search into a
  // walk over every record.
  std::string sql =
      "SELECT r.*,snippet(memory_search,-1,'[',']','\u2026',12) AS snippet FROM memory_search CROSS JOIN memory_records r "
      "ON r.seq=memory_search.rowid WHERE memory_search MATCH ? AND r.account_id=? AND r.deleted_at IS NULL";
  std::vector<DbValue> values = {fts_prefix_query(words), store.account_id()};
  if (!type.empty()) {
    sql += " AND r.type=?";
    values.emplace_back(std::string(type));
  }
  if (!tag.empty()) {
    sql += " AND r.id IN (SELECT record_id FROM memory_tags WHERE tag=?)";
    values.emplace_back(lowercase_unicode(trim_unicode(tag)));
  }
  sql += " ORDER BY bm25(memory_search) LIMIT ?";
  values.emplace_back(limit);
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(api_error_from_database(statement.error()));
  const auto rows = TRY(from_database(query_rows_with(*statement, read_search_row, values)));
  Json hits = Json::array();
  for (const auto& [record, snippet] : rows) {
    Json root = nullptr;
    if (is_block_type(record.type)) {
      const auto holder = TRY(find_block_owner(store, connection, record));
      if (holder && !is_block_type(holder->type)) {
        root = Json{{"id", holder->id}, {"title", holder->title}, {"type", holder->type}};
      }
    }
    hits.push_back(Json{{"id", record.id}, {"root", std::move(root)}, {"snippet", snippet}, {"title", record.title},
                        {"type", record.type}, {"updatedAt", record.updated_at}});
  }
  return Json{{"results", std::move(hits)}};
}

}  // namespace

Json summary_search_hits(const Json& summaries) {
  Json hits = Json::array();
  for (const auto& summary : summaries) {
    hits.push_back(Json{{"id", key_or_null(summary, "id")}, {"root", nullptr},
                        {"snippet", key_or_null(summary, "excerpt")}, {"title", key_or_null(summary, "title")},
                        {"type", key_or_null(summary, "type")}, {"updatedAt", key_or_null(summary, "updatedAt")}});
  }
  return hits;
}

std::expected<Json, ApiError> search_records(MemoryStore& store, std::string_view text, std::string_view type,
                                             std::string_view tag, std::int64_t limit) {
  return read_snapshot(store, [&](DbConnection& connection) -> std::expected<Json, ApiError> {
    if (char_count(text) > kMaxSearchChars || limit < 1 || limit > kMaxSearchResults) {
      return std::unexpected(api_error(400, "Search with up to 200 characters for 1 to 50 results."));
    }
    if (char_count(tag) > kMaxSearchTagChars) return std::unexpected(api_error(400, "Filter by one kind and one tag."));
    const auto words = query_words(text);
    if (words.empty()) return list_instead(store, connection, type, tag, limit);
    if (!type.empty() && !is_record_type(type)) return std::unexpected(api_error(400, "Filter by one record type."));
    return search_hits(store, connection, words, type, tag, limit);
  });
}

}  // namespace elvast::memory
