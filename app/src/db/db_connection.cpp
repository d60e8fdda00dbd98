#include "db/db_connection.h"

#include <fmt/format.h>

#include <iterator>
#include <mutex>

#include "db/db_connection_state.h"

namespace elvast {

DbError last_db_error(sqlite3* db) {
  if (db == nullptr) return DbError{SQLITE_NOMEM, "out of memory"};
  return DbError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

DbConnectionState::~DbConnectionState() {
  for (const auto& entry : idle) sqlite3_finalize(entry.statement);
  // Every DbStatement is gone by now (they never outlive their connection),
  // so close_v2 closes at once.
  sqlite3_close_v2(db);
}

std::pair<sqlite3_stmt*, std::unique_ptr<DbColumnIndex>> DbConnectionState::take(std::string_view sql) {
  // Newest first: the statement handed back last is the likeliest asked for.
  for (auto entry = idle.rbegin(); entry != idle.rend(); ++entry) {
    if (entry->sql != sql) continue;
    std::pair taken{entry->statement, std::move(entry->columns)};
    idle.erase(std::next(entry).base());
    return taken;
  }
  return {nullptr, nullptr};
}

void DbConnectionState::give_back(sqlite3_stmt* statement, std::unique_ptr<DbColumnIndex> columns) {
  if (idle.size() >= kCacheCapacity) {
    sqlite3_finalize(idle.front().statement);
    idle.erase(idle.begin());
  }
  idle.push_back({statement, sqlite3_sql(statement), std::move(columns)});
}

DbConnection::DbConnection(std::unique_ptr<DbConnectionState> state) : state_(std::move(state)) {}
DbConnection::DbConnection(DbConnection&&) noexcept = default;
DbConnection& DbConnection::operator=(DbConnection&&) noexcept = default;
DbConnection::~DbConnection() = default;

namespace {

// SQLite fills a new page cache with a first block of pages at once. Every
// temporary table a statement builds (an IN list, a recursive query's queue,
// a UNION) has a page cache of its own, so each statement run would allocate
// and touch that block and, freeing it, hand the memory back to the system,
// several times per read. Pages one at a time, as the cache needs them.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Refused only when SQLite was already in use; it then keeps its defaults.
    (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    (void)sqlite3_initialize();
  });
}

}  // namespace

DbResult<DbConnection> DbConnection::open(const std::filesystem::path& file, DbOpenOptions options) {
  configure_sqlite_once();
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
  DbStatement prepared(statement, nullptr, std::make_unique<DbColumnIndex>());
  // A second statement would be silently ignored; refuse it instead.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    return std::unexpected(DbError{SQLITE_MISUSE, "The statement text holds more than one statement"});
  }
  return prepared;
}

DbResult<DbStatement> DbConnection::prepare_cached(std::string_view sql) {
  if (auto [idle, columns] = state_->take(sql); idle != nullptr) {
    return DbStatement(idle, state_.get(), std::move(columns));
  }
  auto statement = prepare(sql);
  if (!statement) return statement;
  statement->cache_ = state_.get();
  return statement;
}

std::int64_t DbConnection::last_insert_rowid() const { return sqlite3_last_insert_rowid(state_->db); }
bool DbConnection::in_transaction() const { return sqlite3_get_autocommit(state_->db) == 0; }
sqlite3* DbConnection::handle() const { return state_->db; }

}  // namespace elvast
