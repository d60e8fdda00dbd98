#pragma once
// The complete schema of memory.sqlite. Every statement only creates what is
// missing: there is no schema version and no migration, so opening an
// existing database changes nothing and a half-created one is completed.
#include <expected>

#include "core/api_error.h"
#include "db/db_connection.h"

namespace elvast::memory {

// Runs the schema batches in order (core tables, origins and property
// schemas, sync tables, application branches), each outside any transaction.
std::expected<void, ApiError> create_memory_schema(DbConnection& connection);

// The table of application data branches and its owner index.
std::expected<void, ApiError> create_app_branches_table(DbConnection& connection);

}  // namespace elvast::memory
