#pragma once
// A Memory operation that only reads, run inside one read transaction.
#include <type_traits>

#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// Runs `operation(connection)` under the store's lock inside one read
// transaction: every statement sees the same committed state, and the
// database's read lock is taken once rather than for each statement. When
// BEGIN fails it runs as MemoryStore::read does.
template <class Operation>
auto read_snapshot(MemoryStore& store, Operation&& operation) -> std::invoke_result_t<Operation&, DbConnection&> {
  auto held = store.lock();
  DbConnection& connection = held.connection();
  const bool began = connection.execute("BEGIN").has_value();
  auto result = operation(connection);
  if (began && !connection.execute("COMMIT")) (void)connection.execute("ROLLBACK");
  return result;
}

}  // namespace elvast::memory
