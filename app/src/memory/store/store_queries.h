#pragma once
// Short forms of the statements every Memory routine runs on its caller's
// locked connection, each failure already turned into the store's 500.
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "db/db_connection.h"
#include "db/db_query.h"
#include "memory/store/memory_record.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// Runs one statement to its end; the number of rows it changed.
template <class... Args>
std::expected<std::int64_t, ApiError> run_statement(DbConnection& connection, std::string_view sql,
                                                    const Args&... args) {
  return from_database(connection.execute(sql, args...));
}

// The first column of the first row as an integer; 0 when there is no row.
template <class... Args>
std::expected<std::int64_t, ApiError> query_integer(DbConnection& connection, std::string_view sql,
                                                    const Args&... args) {
  auto found = from_database(query_optional(
      connection, sql, [](const DbRow& row) { return row.integer(0); }, args...));
  if (!found) return std::unexpected(std::move(found).error());
  return found->value_or(0);
}

// Every row of a statement selecting all columns of memory_records.
template <class... Args>
std::expected<std::vector<MemoryRecord>, ApiError> query_record_rows(DbConnection& connection, std::string_view sql,
                                                                     const Args&... args) {
  return from_database(query_rows(connection, sql, read_memory_record_row, args...));
}

// The same on a statement prepared for this call only (texts built at run
// time stay out of the connection's statement cache).
template <class... Args>
std::expected<std::vector<MemoryRecord>, ApiError> query_record_rows_once(DbConnection& connection,
                                                                          std::string_view sql, const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(api_error_from_database(statement.error()));
  return from_database(query_rows(*statement, read_memory_record_row, args...));
}

}  // namespace elvast::memory
