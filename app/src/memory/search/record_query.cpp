/*
 * Builds and runs the one SQL statement behind a record list. `query_records` validates the query,
 * lets `add_scope` and `add_filters` collect conditions with their bound values, then reads a page
 * and turns each row into a summary. Placeholders are matched by position, so conditions and
 * values must be appended in the same order. The prefix terms for the full-text index are built
 * here too and are shared with the search.
 */
#include "memory/search/record_query.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/try.h"
#include "db/db_query.h"
#include "memory/schema/record_fields.h"
#include "memory/schema/record_type.h"
#include "memory/search/record_summary.h"
#include "memory/store/memory_record.h"
#include "memory/store/record_walks.h"
#include "memory/store/store_queries.h"
#include "memory/text/json_value.h"
#include "memory/text/query_words.h"
#include "memory/text/unicode_text.h"
#include "memory/store/read_snapshot.h"

namespace elvast::memory {
namespace {

constexpr std::size_t kMaxFilterChars = 200;
constexpr std::size_t kMaxTagChars = 40;

std::unexpected<ApiError> refused(std::string_view message) { return std::unexpected(api_error(400, message)); }

// `dir` is not checked here, because `order_expression` gives any other text the sort's default.
// The `tags` list is left to `parse_tag_list` in `add_filters`.
std::expected<void, ApiError> validate(const RecordQuery& query) {
  if (!std::all_of(query.types.begin(), query.types.end(), [](const auto& t) { return is_folder_or_item_type(t); })) {
    return refused("Filter by folder and item types.");
  }
  if (query.sort != "updated" && query.sort != "created" && query.sort != "title" && query.sort != "type") {
    return refused("Sort by updated, created, title, type.");
  }
  if (char_count(query.q) > kMaxFilterChars || char_count(query.tag) > kMaxTagChars) {
    return refused("Use a filter up to 200 characters and a tag up to 40.");
  }
  if (query.limit < 1 || query.limit > kMaxListPage || query.offset < 0) return refused("Use a page size from 1 to 200.");
  return {};
}

struct Conditions {
  // The index a scope is read through. A listing of one place names it: on
  // its own the planner takes the account's indexes for as selective as the
  // parent's and reads every record of the account to list one folder.
  std::string index;
  // Joined with AND; each `?` in these texts takes the next entry of `values`.
  std::vector<std::string> sql;
  std::vector<DbValue> values;
  // What the answer reports as its `scope`: an id, and for a record also its path, title and type.
  Json scope;
};

std::expected<void, ApiError> add_scope(const MemoryStore& store, DbConnection& connection, const RecordQuery& query,
                                        Conditions& where) {
  // No test for blocks is needed here, since the nesting rules allow none at the top level. SQLite
  // refuses to prepare a statement whose INDEXED BY names an index that is missing or unusable, so
  // the schema must keep this one.
  if (query.scope == "home") {
    where.index = "INDEXED BY memory_records_parent";
    where.sql.emplace_back("r.parent_id IS NULL");
    where.scope = Json{{"id", "home"}};
    return {};
  }
  if (query.scope == "all") {
    // Asking for "folder" among the types lifts the exclusion. With no types given, folders stay
    // hidden.
    const bool folders = std::find(query.types.begin(), query.types.end(), "folder") != query.types.end();
    where.sql.push_back(fmt::format("r.type NOT IN ({}{})", block_types_sql_list(), folders ? "" : ",'folder'"));
    where.scope = Json{{"id", "all"}};
    return {};
  }
  const auto record = TRY(require_not_trashed(TRY(require_record(store, connection, query.scope))));
  where.index = "INDEXED BY memory_records_parent";
  where.sql.emplace_back("r.parent_id=?");
  where.values.emplace_back(record.id);
  where.sql.push_back("NOT " + block_type_sql("r.type"));
  auto path = TRY(record_path(store, connection, record));
  where.scope = Json{{"id", record.id}, {"path", std::move(path)}, {"title", record.title}, {"type", record.type}};
  return {};
}

std::expected<void, ApiError> add_filters(const RecordQuery& query, Conditions& where) {
  // The types travel as one JSON text, so the SQL stays the same for one type or ten and the
  // cached statement can be reused.
  if (!query.types.empty()) {
    where.sql.emplace_back("r.type IN (SELECT value FROM json_each(?))");
    where.values.emplace_back(json_text(Json(query.types)));
  }
  const Json tags_value(query.tags);
  auto tags = TRY(parse_tag_list(&tags_value));
  if (!query.tag.empty()) {
    // The single tag goes through the same parser as the list, so both are normalised alike.
    const Json one = Json::array({query.tag});
    for (auto& tag : TRY(parse_tag_list(&one))) tags.push_back(std::move(tag));
  }
  // One condition for each tag makes a record carry them all; a single IN over the whole list
  // would accept any one of them.
  for (auto& tag : tags) {
    where.sql.emplace_back("r.id IN (SELECT record_id FROM memory_tags WHERE tag=?)");
    where.values.emplace_back(std::move(tag));
  }
  // Text without any words adds no condition, so it lists everything instead of matching nothing.
  if (const auto words = query_words(query.q); !words.empty()) {
    where.sql.emplace_back("r.seq IN (SELECT rowid FROM memory_search WHERE memory_search MATCH ?)");
    where.values.emplace_back(fts_prefix_query(words));
  }
  return {};
}

// Returns only fixed column names and directions, since its result is put into the SQL as text. An
// absent or unknown `dir` means ascending for title and type, descending for the dates. Under
// "type" the title breaks ties and ascends whatever the direction.
std::string order_expression(const RecordQuery& query) {
  const bool ascending = query.dir == "asc" ? true
                         : query.dir == "desc" ? false
                                               : (query.sort == "title" || query.sort == "type");
  const std::string_view direction = ascending ? "ASC" : "DESC";
  if (query.sort == "created") return fmt::format("r.created_at {}", direction);
  if (query.sort == "title") return fmt::format("r.title COLLATE NOCASE {}", direction);
  if (query.sort == "type") return fmt::format("r.type {},r.title COLLATE NOCASE", direction);
  return fmt::format("r.updated_at {}", direction);
}

}  // namespace

std::vector<std::string> fts_prefix_terms(const std::vector<std::string>& words) {
  std::vector<std::string> terms;
  for (const auto& word : words) {
    std::string term = "\"";
    // A quote inside a quoted term is written twice: the word a"b becomes "a""b"*.
    for (char c : word) {
      term += c;
      if (c == '"') term += '"';
    }
    terms.push_back(term + "\"*");
  }
  return terms;
}

// The words red and car give "red"* AND "car"*. An empty list gives an empty text, so
// `add_filters` calls this only when there are words.
std::string fts_prefix_query(const std::vector<std::string>& words) {
  return fmt::format("{}", fmt::join(fts_prefix_terms(words), " AND "));
}

std::expected<Json, ApiError> query_records(const MemoryStore& store, DbConnection& connection,
                                            const RecordQuery& query) {
  TRY(validate(query));
  Conditions where;
  where.sql = {"r.account_id=?", "r.deleted_at IS NULL"};
  where.values = {DbValue(store.account_id())};
  // The scope goes first, so an unknown record is reported before a bad tag. The limit and offset
  // values must follow both calls, as their placeholders come last in the statement.
  TRY(add_scope(store, connection, query, where));
  TRY(add_filters(query, where));
  where.values.emplace_back(query.limit + 1);
  where.values.emplace_back(query.offset);
  // The page is chosen first and only its rows are read whole and get their
  // link counts and excerpts: beside the sort, they would be worked out for
  // every record of the scope, and the sort would carry every row's body.
  // Both sorts end on the unique seq, so the page is one set in one order.
  const std::string order = order_expression(query);
  // The join does not promise to keep the inner order, so the outer query sorts the page again.
  // The extras stand before the inner query and must hold no placeholder, or every value would
  // shift by one.
  const std::string sql = fmt::format(
      "SELECT r.*,{} FROM (SELECT r.seq FROM memory_records r {} WHERE {} ORDER BY {},r.seq LIMIT ? OFFSET ?) p "
      "CROSS JOIN memory_records r ON r.seq=p.seq ORDER BY {},r.seq",
      summary_extras_sql(), where.index, fmt::join(where.sql, " AND "), order, order);
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(api_error_from_database(statement.error()));
  TRY(from_database(statement->bind_values(where.values)));
  // Each row becomes its summary as it is stepped: a page of whole rows
  // held at once would only be copied about as it grows.
  Json records = Json::array();
  bool more = false;
  while (TRY(from_database(statement->step()))) {
    // The statement asks for one row more than the page holds. With a limit of 100, a 101st row
    // only proves that another page exists and is never read.
    if (static_cast<std::int64_t>(records.size()) >= query.limit) {
      more = true;
      break;
    }
    const DbRow row = statement->row();
    auto record = TRY(from_database(read_memory_record_row(row)));
    // The three extras follow `r.*`, so counting from the end keeps them right when the table
    // gains a column: with 15 columns in all they are 12, 13 and 14. A change to the number of
    // extras must change the 3.
    const int extras = row.column_count() - 3;
    SummaryExtras summary;
    summary.outgoing = TRY(from_database(row.integer(extras)));
    summary.incoming = TRY(from_database(row.integer(extras + 1)));
    summary.blocks_text = TRY(from_database(row.optional_text(extras + 2))).value_or("");
    records.push_back(TRY(record_summary_json(connection, std::move(record), summary)));
  }
  // The cursor is an offset: offset 200 with limit 100 gives "300".
  return Json{{"nextCursor", more ? Json(std::to_string(query.offset + query.limit)) : Json(nullptr)},
              {"records", std::move(records)},
              {"scope", std::move(where.scope)}};
}

std::expected<Json, ApiError> list_records(MemoryStore& store, const RecordQuery& query) {
  // `query_records` stays separate from the snapshot so that a search without words can run it
  // inside its own.
  return read_snapshot(store, [&](DbConnection& connection) { return query_records(store, connection, query); });
}

}  // namespace elvast::memory
