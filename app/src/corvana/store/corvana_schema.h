#pragma once
#include "db/db_connection.h"

namespace elvast::corvana {

// Creates what is missing of the store's tables, indexes and the triggers
// that keep the event log append-only; an existing database is left as it
// is (every statement is IF NOT EXISTS, there are no migrations).
DbResult<void> create_corvana_schema(DbConnection& connection);

}  // namespace elvast::corvana
