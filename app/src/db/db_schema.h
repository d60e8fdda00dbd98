#pragma once
// Bringing a store's tables made by an earlier version up to the current
// shape: CREATE TABLE IF NOT EXISTS leaves an existing table as it was.
#include <string_view>

#include "db/db_connection.h"
#include "db/db_error.h"

namespace elvast {

// Adds `column` to `table` with `definition` (its type and default) unless
// the table already has it. The names are the store's own, never input.
DbResult<void> add_column_if_missing(DbConnection& connection, std::string_view table, std::string_view column,
                                     std::string_view definition);

}  // namespace elvast
