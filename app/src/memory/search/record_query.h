#pragma once
// Record lists: the live records of a scope, filtered by types, tags and
// words, sorted, one page at a time.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

inline constexpr std::int64_t kMaxListPage = 200;

struct RecordQuery {
  std::string scope = "home";       // "home" (top level), "all" (every item) or a record id (its children)
  std::vector<std::string> types;   // folder and item types; empty: all
  std::string tag;                  // one tag; empty: none
  std::vector<std::string> tags;    // every one must be present
  std::string q;                    // filter words, at most 200 characters
  std::string sort = "updated";     // updated, created, title or type
  std::optional<std::string> dir;   // "asc" or "desc"; otherwise the sort's default
  std::int64_t limit = 100;         // 1 to 200
  std::int64_t offset = 0;
};

// {scope, records (summaries), nextCursor (the next offset as text, or
// null)} on the caller's locked connection. Blocks are never listed, and
// folders appear under "all" only when asked for by type. 400 for a bad
// query, 404/409 for an unknown or trashed record scope.
std::expected<Json, ApiError> query_records(const MemoryStore& store, DbConnection& connection,
                                            const RecordQuery& query);

// Public: `query_records` under the store lock.
std::expected<Json, ApiError> list_records(MemoryStore& store, const RecordQuery& query);

// `"word"*` for each word (double quotes doubled inside): prefix phrases that
// make a person's operators and column names plain words.
std::vector<std::string> fts_prefix_terms(const std::vector<std::string>& words);
// The terms joined by " AND ".
std::string fts_prefix_query(const std::vector<std::string>& words);

}  // namespace elvast::memory
