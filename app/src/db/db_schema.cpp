#include "db/db_schema.h"

#include <string>

#include "db/db_query.h"

namespace elvast {

DbResult<void> add_column_if_missing(DbConnection& connection, std::string_view table, std::string_view column,
                                     std::string_view definition) {
  auto count = query_optional(connection, "SELECT count(*) FROM pragma_table_info(?1) WHERE name=?2",
                              [](const DbRow& row) { return row.integer(0); }, table, column);
  if (!count) return std::unexpected(std::move(count).error());
  if (count->value_or(0) != 0) return {};
  // SQL parameters cannot stand for identifiers, so these names are joined into the text.
  return connection.execute_batch("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                                  std::string(definition));
}

}  // namespace elvast
