#pragma once
// Internal to the db module: the connection handle and its statement cache.
#include <sqlite3.h>

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db_column_index.h"
#include "db/db_error.h"

namespace elvast {

// The failure SQLite recorded on the connection for the call that just failed.
DbError last_db_error(sqlite3* db);

struct DbConnectionState {
  // Idle statements, bounded so a program that builds many distinct texts
  // does not grow the cache without end. When full, the statement idle the
  // longest makes room: the texts in use now stay cached, whichever texts
  // came first.
  static constexpr std::size_t kCacheCapacity = 64;

  struct IdleStatement {
    sqlite3_stmt* statement;
    std::string_view sql;  // sqlite3_sql's text, owned by the statement
    std::unique_ptr<DbColumnIndex> columns;
  };

  sqlite3* db = nullptr;
  // Oldest first.
  std::vector<IdleStatement> idle;

  ~DbConnectionState();
  // An idle statement of that text with its column index, or null.
  std::pair<sqlite3_stmt*, std::unique_ptr<DbColumnIndex>> take(std::string_view sql);
  // Takes back a statement that a DbStatement released (already reset).
  void give_back(sqlite3_stmt* statement, std::unique_ptr<DbColumnIndex> columns);
};

}  // namespace elvast
