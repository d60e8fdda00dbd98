#include "memory/store/change_tag.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>

#include "core/try.h"
#include "db/db_query.h"

namespace elvast::memory {
namespace {

std::expected<std::int64_t, ApiError> pragma_number(DbConnection& connection, std::string_view pragma) {
  auto value = TRY(from_database(query_optional(connection, pragma, [](const DbRow& row) { return row.integer(0); })));
  return value.value_or(0);
}

// The counts below start again with each connection, so each connection
// keeps a random stamp of its own in its temporary schema, which lives and
// ends with it: a store opened anew never repeats the tag of an earlier one.
std::expected<std::int64_t, ApiError> opening_stamp(DbConnection& connection) {
  auto stamp = TRY(pragma_number(connection, "PRAGMA temp.user_version"));
  if (stamp != 0) return stamp;
  std::random_device random;
  stamp = std::uniform_int_distribution<std::int64_t>(1, INT32_MAX)(random);
  TRY(from_database(connection.execute_batch(fmt::format("PRAGMA temp.user_version = {}", stamp))));
  return stamp;
}

}  // namespace

std::expected<std::string, ApiError> store_change_tag(MemoryStore& store) {
  auto held = store.lock();
  auto& connection = held.connection();
  const auto stamp = TRY(opening_stamp(connection));
  // Moves whenever another connection commits to the file.
  const auto others = TRY(pragma_number(connection, "PRAGMA data_version"));
  return fmt::format("{:x}.{:x}.{:x}", stamp, sqlite3_total_changes64(connection.handle()), others);
}

std::expected<std::string, ApiError> wait_for_store_change(MemoryStore& store, std::string_view seen,
                                                           std::chrono::milliseconds longest,
                                                           const std::stop_token& stop, Clock& clock) {
  const Clock::Instant deadline = clock.now() + longest;
  for (;;) {
    std::string tag = TRY(store_change_tag(store));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
    if (tag != seen || left.count() <= 0) return tag;
    if (!clock.sleep_unless_stopped(std::min(kChangeLookEvery, left), stop)) return tag;
  }
}

}  // namespace elvast::memory
