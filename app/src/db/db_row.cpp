/*
 * Reads columns of the row a statement stands on, by position or by name, and refuses a value of
 * another storage class instead of letting SQLite convert it. A named read finds its position
 * through columns_ and continues as the positional one, which calls expect before fetching the
 * value. Text must also pass the UTF-8 check in checked_text. The views point into memory owned by
 * SQLite and end with the next step, reset or finalize; the string forms are copies.
 */
#include "db/db_row.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/text.h"
#include "core/try.h"
#include "db/db_column_index.h"

namespace elvast {
namespace {

std::string_view storage_class_name(int storage_class) {
  switch (storage_class) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

}  // namespace

int DbRow::column_count() const { return sqlite3_column_count(statement_); }

DbResult<int> DbRow::column_index(std::string_view name) const {
  // Zero is a valid position, the first column, so only a negative answer means the name is
  // unknown.
  if (int at = columns_->find(statement_, name); at >= 0) return at;
  return std::unexpected(DbError{SQLITE_RANGE, fmt::format("Invalid column name: {}", name)});
}

// Returns the class found: the one asked for or, when `optional` is set, SQLITE_NULL, which the
// optional readers turn into an empty result. It must run before the value is fetched, because
// sqlite3_column_text may convert the value and the type is undefined after that.
DbResult<int> DbRow::expect(int column, int storage_class, bool optional) const {
  // A column out of range reads as NULL, so the range needs checking only
  // when the column is not of the class asked for.
  const int actual = sqlite3_column_type(statement_, column);
  if (actual == storage_class) return actual;
  const int count = column_count();
  // Must come before the NULL test below, or an optional read of column 3 in a row of three (0 to
  // 2) would pass as an empty value.
  if (column < 0 || column >= count) {
    return std::unexpected(
        DbError{SQLITE_RANGE, fmt::format("Invalid column index: {} (the row has {} columns)", column, count)});
  }
  if (optional && actual == SQLITE_NULL) return actual;
  const char* name = sqlite3_column_name(statement_, column);
  return std::unexpected(DbError{SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: {}, name: {} ({} expected)",
                                                             storage_class_name(actual), column, name ? name : "",
                                                             storage_class_name(storage_class))});
}

// Reads a column already known to hold TEXT, refusing bytes that are not UTF-8.
DbResult<std::string_view> DbRow::checked_text(int column) const {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  // The length is asked after the text, so it counts the UTF-8 bytes, and a zero byte inside the
  // text does not cut it short.
  std::string_view text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  if (is_valid_utf8(text)) return text;
  const char* name = sqlite3_column_name(statement_, column);
  return std::unexpected(
      DbError{SQLITE_MISMATCH, fmt::format("Invalid UTF-8 text at index: {}, name: {}", column, name ? name : "")});
}

DbResult<std::string_view> DbRow::text_view(int column) const {
  TRY(expect(column, SQLITE_TEXT, false));
  return checked_text(column);
}

DbResult<std::string> DbRow::text(int column) const { return std::string(TRY(text_view(column))); }

DbResult<std::optional<std::string>> DbRow::optional_text(int column) const {
  // NULL returns here, so checked_text only ever sees a TEXT column.
  if (TRY(expect(column, SQLITE_TEXT, true)) == SQLITE_NULL) return std::nullopt;
  return std::string(TRY(checked_text(column)));
}

DbResult<std::int64_t> DbRow::integer(int column) const {
  TRY(expect(column, SQLITE_INTEGER, false));
  return sqlite3_column_int64(statement_, column);
}

DbResult<std::optional<std::int64_t>> DbRow::optional_integer(int column) const {
  if (TRY(expect(column, SQLITE_INTEGER, true)) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(statement_, column);
}

// A value stored as INTEGER is refused, not widened: 2.0 is read, 2 fails.
DbResult<double> DbRow::real(int column) const {
  TRY(expect(column, SQLITE_FLOAT, false));
  return sqlite3_column_double(statement_, column);
}

DbResult<std::string> DbRow::blob(int column) const {
  TRY(expect(column, SQLITE_BLOB, false));
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
  // SQLite gives a null pointer for a blob of length zero, and a std::string must not be built
  // from one; the result is then an empty string.
  return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

DbResult<std::string> DbRow::text(std::string_view name) const { return text(TRY(column_index(name))); }

DbResult<std::string_view> DbRow::text_view(std::string_view name) const { return text_view(TRY(column_index(name))); }

// Unlike optional_text this copies nothing, so the view must be used before the statement moves
// on.
DbResult<std::optional<std::string_view>> DbRow::optional_text_view(int column) const {
  if (TRY(expect(column, SQLITE_TEXT, true)) == SQLITE_NULL) return std::nullopt;
  return TRY(checked_text(column));
}

DbResult<std::optional<std::string_view>> DbRow::optional_text_view(std::string_view name) const {
  return optional_text_view(TRY(column_index(name)));
}

DbResult<std::optional<std::string>> DbRow::optional_text(std::string_view name) const {
  return optional_text(TRY(column_index(name)));
}

DbResult<std::int64_t> DbRow::integer(std::string_view name) const { return integer(TRY(column_index(name))); }

DbResult<std::optional<std::int64_t>> DbRow::optional_integer(std::string_view name) const {
  return optional_integer(TRY(column_index(name)));
}

}  // namespace elvast
