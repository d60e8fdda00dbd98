#pragma once
// Strict readers of the columns of the current result row. A column is read
// only from the storage class it must hold: no conversions, and NULL is a
// failure unless the reader is optional. Failures name the column's position
// and name. Columns are found by name through the statement's column index.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "db/db_error.h"

struct sqlite3_stmt;

namespace elvast {

class DbColumnIndex;

class DbRow {
 public:
  // `columns` is the statement's index of its columns by name.
  DbRow(sqlite3_stmt* statement, DbColumnIndex& columns) : statement_(statement), columns_(&columns) {}

  int column_count() const;
  // The position of the column of that name (the first one, exact match), or a failure.
  DbResult<int> column_index(std::string_view name) const;

  // TEXT holding valid UTF-8.
  DbResult<std::string> text(int column) const;
  DbResult<std::string> text(std::string_view name) const;
  // NULL (none) or TEXT holding valid UTF-8.
  DbResult<std::optional<std::string>> optional_text(int column) const;
  DbResult<std::optional<std::string>> optional_text(std::string_view name) const;
  // The same texts as views into the current row, for a reader that is done
  // with them before the statement steps again: no copy is made.
  DbResult<std::string_view> text_view(int column) const;
  DbResult<std::string_view> text_view(std::string_view name) const;
  DbResult<std::optional<std::string_view>> optional_text_view(int column) const;
  DbResult<std::optional<std::string_view>> optional_text_view(std::string_view name) const;
  // INTEGER.
  DbResult<std::int64_t> integer(int column) const;
  DbResult<std::int64_t> integer(std::string_view name) const;
  // NULL (none) or INTEGER.
  DbResult<std::optional<std::int64_t>> optional_integer(int column) const;
  DbResult<std::optional<std::int64_t>> optional_integer(std::string_view name) const;
  // REAL.
  DbResult<double> real(int column) const;
  // BLOB, as its bytes.
  DbResult<std::string> blob(int column) const;

  // The reader chosen by type: std::string, std::optional<std::string>,
  // std::int64_t, std::optional<std::int64_t> or double.
  template <class T>
  DbResult<T> get(int column) const {
    if constexpr (std::is_same_v<T, std::string>) return text(column);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>) return optional_text(column);
    else if constexpr (std::is_same_v<T, std::int64_t>) return integer(column);
    else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) return optional_integer(column);
    else if constexpr (std::is_same_v<T, double>) return real(column);
    else static_assert(sizeof(T) == 0, "no strict reader for this column type");
  }

 private:
  // Checks the position and the storage class; `optional` lets NULL pass.
  // The column's storage class.
  DbResult<int> expect(int column, int storage_class, bool optional) const;
  DbResult<std::string_view> checked_text(int column) const;

  sqlite3_stmt* statement_;
  DbColumnIndex* columns_;
};

namespace detail {
template <int I>
DbResult<std::tuple<>> read_columns_from(const DbRow&) {
  return {};
}
template <int I, class T, class... Rest>
DbResult<std::tuple<T, Rest...>> read_columns_from(const DbRow& row) {
  auto first = row.get<T>(I);
  if (!first) return std::unexpected(std::move(first).error());
  auto rest = read_columns_from<I + 1, Rest...>(row);
  if (!rest) return std::unexpected(std::move(rest).error());
  return std::tuple_cat(std::tuple<T>(std::move(*first)), std::move(*rest));
}
}  // namespace detail

// Reads the columns 0..N-1 of the row, each with the reader of its type; the
// first failing column fails the whole tuple.
template <class... Ts>
DbResult<std::tuple<Ts...>> read_columns(const DbRow& row) {
  return detail::read_columns_from<0, Ts...>(row);
}

}  // namespace elvast
