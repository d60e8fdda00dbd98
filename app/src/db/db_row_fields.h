#pragma once
// Reading a row into a struct one named column at a time, each field with the
// strict reader of its own type, so a row reader lists only its columns.
#include <string_view>
#include <utility>

#include "db/db_row.h"

namespace elvast {

// Reads the column of that name into `field`; on a failure `field` is left as it was.
template <class T>
DbResult<void> read_column_into(const DbRow& row, std::string_view name, T& field) {
  auto index = row.column_index(name);
  if (!index) return std::unexpected(std::move(index).error());
  auto value = row.get<T>(*index);
  if (!value) return std::unexpected(std::move(value).error());
  field = std::move(*value);
  return {};
}

}  // namespace elvast
