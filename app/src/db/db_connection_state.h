#pragma once
// Internal to the db module: the connection handle and its statement cache.
#include <sqlite3.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "db/db_error.h"

namespace elvast {

// The failure SQLite recorded on the connection for the call that just failed.
DbError last_db_error(sqlite3* db);

struct DbConnectionState {
  // Idle statements per SQL text; bounded so a program that builds many
  // distinct texts does not grow the cache without end.
  static constexpr std::size_t kCacheCapacity = 64;

  sqlite3* db = nullptr;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle;
  std::size_t idle_count = 0;

  ~DbConnectionState();
  // An idle statement of that text, or null.
  sqlite3_stmt* take(std::string_view sql);
  // Takes back a statement that a DbStatement released (already reset).
  void give_back(sqlite3_stmt* statement);
};

}  // namespace elvast
