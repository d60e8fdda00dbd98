#include "db/db_connection.h"

#include <fmt/format.h>

#include "db/db_connection_state.h"

namespace elvast {

DbError last_db_error(sqlite3* db) {
  if (db == nullptr) return DbError{SQLITE_NOMEM, "out of memory"};
  return DbError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

DbConnectionState::~DbConnectionState() {
  for (auto& [sql, statements] : idle) {
    for (auto* statement : statements) sqlite3_finalize(statement);
  }
  // Every DbStatement is gone by now (they never outlive their connection),
  // so close_v2 closes at once.
  sqlite3_close_v2(db);
}

sqlite3_stmt* DbConnectionState::take(std::string_view sql) {
  auto found = idle.find(std::string(sql));
  if (found == idle.end() || found->second.empty()) return nullptr;
  auto* statement = found->second.back();
  found->second.pop_back();
  --idle_count;
  return statement;
}

void DbConnectionState::give_back(sqlite3_stmt* statement) {
  if (idle_count >= kCacheCapacity) {
    sqlite3_finalize(statement);
    return;
  }
  idle[sqlite3_sql(statement)].push_back(statement);
  ++idle_count;
}

DbConnection::DbConnection(std::unique_ptr<DbConnectionState> state) : state_(std::move(state)) {}
DbConnection::DbConnection(DbConnection&&) noexcept = default;
DbConnection& DbConnection::operator=(DbConnection&&) noexcept = default;
DbConnection::~DbConnection() = default;

DbResult<DbConnection> DbConnection::open(const std::filesystem::path& file, DbOpenOptions options) {
  auto state = std::make_unique<DbConnectionState>();
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  int code = sqlite3_open_v2(file.c_str(), &state->db, kFlags, nullptr);
  if (code != SQLITE_OK) return std::unexpected(last_db_error(state->db));
  sqlite3_extended_result_codes(state->db, 1);
  sqlite3_busy_timeout(state->db, static_cast<int>(options.busy_timeout.count()));
  DbConnection connection(std::move(state));
  auto configured =
      connection.execute_batch("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
  if (!configured) return std::unexpected(std::move(configured).error());
  return connection;
}

DbResult<void> DbConnection::execute_batch(std::string_view sql) {
  // sqlite3_exec needs a terminated text.
  std::string text(sql);
  char* message = nullptr;
  int code = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  DbError error{sqlite3_extended_errcode(state_->db), message ? message : sqlite3_errstr(code)};
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

DbResult<DbStatement> DbConnection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  int code = sqlite3_prepare_v2(state_->db, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
  if (code != SQLITE_OK) return std::unexpected(last_db_error(state_->db));
  if (statement == nullptr) return std::unexpected(DbError{SQLITE_MISUSE, "The statement text holds no statement"});
  DbStatement prepared(statement, nullptr);
  // A second statement would be silently ignored; refuse it instead.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    return std::unexpected(DbError{SQLITE_MISUSE, "The statement text holds more than one statement"});
  }
  return prepared;
}

DbResult<DbStatement> DbConnection::prepare_cached(std::string_view sql) {
  if (auto* idle = state_->take(sql)) return DbStatement(idle, state_.get());
  auto statement = prepare(sql);
  if (!statement) return statement;
  statement->cache_ = state_.get();
  return statement;
}

std::int64_t DbConnection::last_insert_rowid() const { return sqlite3_last_insert_rowid(state_->db); }
bool DbConnection::in_transaction() const { return sqlite3_get_autocommit(state_->db) == 0; }
sqlite3* DbConnection::handle() const { return state_->db; }

}  // namespace elvast
