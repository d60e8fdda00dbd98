#include "db/db_change_tag.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <random>
#include <string_view>

#include "db/db_query.h"

namespace elvast {
namespace {

DbResult<std::int64_t> pragma_number(DbConnection& connection, std::string_view pragma) {
  auto value = query_optional(connection, pragma, [](const DbRow& row) { return row.integer(0); });
  if (!value) return std::unexpected(value.error());
  return value->value_or(0);
}

// The counts below start again with each connection, so each connection
// keeps a random stamp of its own in its temporary schema, which lives and
// ends with it: a file opened anew never repeats the tag of an earlier one.
DbResult<std::int64_t> opening_stamp(DbConnection& connection) {
  auto stamp = pragma_number(connection, "PRAGMA temp.user_version");
  if (!stamp || *stamp != 0) return stamp;
  std::random_device random;
  const auto made = std::uniform_int_distribution<std::int64_t>(1, INT32_MAX)(random);
  if (auto set = connection.execute_batch(fmt::format("PRAGMA temp.user_version = {}", made)); !set) {
    return std::unexpected(set.error());
  }
  return made;
}

}  // namespace

DbResult<std::string> database_change_tag(DbConnection& connection) {
  const auto stamp = opening_stamp(connection);
  if (!stamp) return std::unexpected(stamp.error());
  // Moves whenever another connection commits to the file.
  const auto others = pragma_number(connection, "PRAGMA data_version");
  if (!others) return std::unexpected(others.error());
  return fmt::format("{:x}.{:x}.{:x}", *stamp, sqlite3_total_changes64(connection.handle()), *others);
}

}  // namespace elvast
