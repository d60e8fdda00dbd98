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

// What a hit's answer shows of the record, and of the record holding it when
// it is a block: the holder is found in the search's own statement, since
// most block hits stand right under their page, rather than by a read of its
// own for each hit.
struct SearchRow {
  MemoryRecord record;  // id, type, title, updated_at and parent_id only
  std::string snippet;
  std::optional<MemoryRecord> holder;  // id, type and title; none when the hit is no block or its parent is gone
};

DbResult<SearchRow> read_search_row(const DbRow& row) {
  SearchRow hit;
  auto& record = hit.record;
  record.id = TRY(row.text(0));
  record.type = TRY(row.text(1));
  record.title = TRY(row.text(2));
  record.updated_at = TRY(row.text(3));
  record.parent_id = TRY(row.optional_text(4));
  hit.snippet = TRY(row.text(5));
  if (auto holder_id = TRY(row.optional_text(6))) {
    MemoryRecord holder;
    holder.id = std::move(*holder_id);
    holder.type = TRY(row.text(7));
    holder.title = TRY(row.text(8));
    hit.holder = std::move(holder);
  }
  return hit;
}

// The page a block hit belongs to, as the answer names it: none when the
// hit is no block, when its holder is gone, or when the walk up ends on a
// block. A block under a block takes the whole walk up.
std::expected<Json, ApiError> hit_root(const MemoryStore& store, DbConnection& connection, const SearchRow& hit) {
  if (!is_block_type(hit.record.type) || !hit.holder) return Json(nullptr);
  std::optional<MemoryRecord> holder = hit.holder;
  if (is_block_type(holder->type)) holder = TRY(find_block_owner(store, connection, hit.record));
  if (!holder || is_block_type(holder->type)) return Json(nullptr);
  return Json{{"id", holder->id}, {"title", holder->title}, {"type", holder->type}};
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
  std::string sql = fmt::format(
      "SELECT r.id,r.type,r.title,r.updated_at,r.parent_id,snippet(memory_search,-1,'[',']','\u2026',12),"
      "h.id,h.type,h.title FROM memory_search CROSS JOIN memory_records r ON r.seq=memory_search.rowid "
      "LEFT JOIN memory_records h ON {} AND h.id=r.parent_id AND h.account_id=r.account_id "
      "WHERE memory_search MATCH ? AND r.account_id=? AND r.deleted_at IS NULL",
      block_type_sql("r.type"));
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
  auto rows = TRY(from_database(query_rows_with(*statement, read_search_row, values)));
  // Each hit is built in key order from its row, whose texts are moved in.
  Json::array_t hits;
  hits.reserve(rows.size());
  for (auto& hit : rows) {
    Json root = TRY(hit_root(store, connection, hit));
    auto& record = hit.record;
    Json::object_t json;
    const auto put = [&json](const char* key, Json value) { json.emplace_hint(json.end(), key, std::move(value)); };
    put("id", std::move(record.id));
    put("root", std::move(root));
    put("snippet", std::move(hit.snippet));
    put("title", std::move(record.title));
    put("type", std::move(record.type));
    put("updatedAt", std::move(record.updated_at));
    hits.emplace_back(std::move(json));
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
