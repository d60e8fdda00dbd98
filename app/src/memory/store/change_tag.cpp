/*
 * Reads the change tag of the store's database and uses that same read as the check of a wait.
 */
#include "memory/store/change_tag.h"

#include "db/db_change_tag.h"
#include "memory/store/memory_store.h"
#include "threads/change_wait.h"

namespace elvast::memory {

std::expected<std::string, ApiError> store_change_tag(MemoryStore& store) {
  auto held = store.lock();
  return from_database(database_change_tag(held.connection()));
}

std::expected<std::string, ApiError> wait_for_store_change(MemoryStore& store, std::string_view seen,
                                                           std::chrono::milliseconds longest,
                                                           const std::stop_token& stop, Clock& clock) {
  // Each check takes the store's lock anew and releases it on return, so the lambda does not keep
  // it between checks.
  return wait_for_change([&] { return store_change_tag(store); }, seen, longest, stop, clock);
}

}  // namespace elvast::memory
