/*
 * Owns one prepared SQLite statement through binding, stepping and release. Values are bound by
 * position, step() reports a row or the end, and run_to_completion() drives step() for statements
 * run for their effect. On release the statement is either finalized or returned, with its column
 * index, to the connection's cache.
 */
#include "db/db_statement.h"

#include <utility>

#include <fmt/format.h>

#include "db/db_connection_state.h"

namespace elvast {
namespace {

// SQLite keeps the error on the connection, so it is fetched at once, before another call there
// can replace it.
DbResult<void> bind_result(sqlite3_stmt* statement, int code) {
  if (code == SQLITE_OK) return {};
  return std::unexpected(last_db_error(sqlite3_db_handle(statement)));
}

}  // namespace

DbStatement::DbStatement(sqlite3_stmt* statement, DbConnectionState* cache, std::unique_ptr<DbColumnIndex> columns)
    : statement_(statement), cache_(cache), columns_(std::move(columns)) {}

// Nulling the source makes its later release() return at once, so one object alone finalizes the
// statement or gives it back.
DbStatement::DbStatement(DbStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)),
      columns_(std::move(other.columns_)) {}

DbStatement& DbStatement::operator=(DbStatement&& other) noexcept {
  if (this != &other) {
    // The statement held so far must go first, or it would be lost; the self-check above keeps an
    // object from releasing what it is about to keep.
    release();
    statement_ = std::exchange(other.statement_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
    columns_ = std::move(other.columns_);
  }
  return *this;
}

DbStatement::~DbStatement() { release(); }

void DbStatement::release() {
  if (statement_ == nullptr) return;
  if (cache_ == nullptr) {
    sqlite3_finalize(statement_);
  } else {
    // A reset keeps the bound values, so they are cleared separately; the next user of the cached
    // statement then starts with every parameter NULL.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    cache_->give_back(statement_, std::move(columns_));
  }
  statement_ = nullptr;
}

DbResult<void> DbStatement::bind_values(std::span<const DbValue> values) {
  // SQLite refuses to bind while a run is in progress, so the reset comes first. Parameters
  // without a value stay NULL: two values for three parameters leave ?3 NULL.
  reset();
  clear_bindings();
  int index = 0;
  for (const auto& value : values) {
    auto bound = bind(++index, value);
    if (!bound) return bound;
  }
  return {};
}

DbResult<void> DbStatement::bind_null(int index) { return bind_result(statement_, sqlite3_bind_null(statement_, index)); }

DbResult<void> DbStatement::bind_integer(int index, std::int64_t value) {
  return bind_result(statement_, sqlite3_bind_int64(statement_, index, value));
}

DbResult<void> DbStatement::bind_real(int index, double value) {
  return bind_result(statement_, sqlite3_bind_double(statement_, index, value));
}

DbResult<void> DbStatement::bind_text(int index, std::string_view text) {
  return bind_result(statement_, sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                                     SQLITE_UTF8));
}

DbResult<void> DbStatement::bind_blob(int index, std::string_view bytes) {
  // A null pointer would bind NULL; an empty blob must stay a blob.
  return bind_result(statement_,
                     sqlite3_bind_blob64(statement_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                                         SQLITE_TRANSIENT));
}

// Reached from bind() for an unsigned value above 9223372036854775807. SQLite has not been called
// by then, so the error is built here.
DbResult<void> DbStatement::integer_out_of_range(int index) {
  return std::unexpected(DbError{SQLITE_RANGE, fmt::format("Integer too large for parameter {}", index)});
}

DbResult<bool> DbStatement::step() {
  int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return std::unexpected(last_db_error(sqlite3_db_handle(statement_)));
}

// Any rows returned are stepped over and dropped. Both ways out reset the statement, so it holds
// no lock afterwards, and step() has already taken the error before that reset.
DbResult<std::int64_t> DbStatement::run_to_completion() {
  while (true) {
    auto more = step();
    if (!more) {
      reset();
      return std::unexpected(std::move(more).error());
    }
    if (!*more) break;
  }
  std::int64_t changed = sqlite3_changes64(sqlite3_db_handle(statement_));
  reset();
  return changed;
}

int DbStatement::column_count() const { return sqlite3_column_count(statement_); }
int DbStatement::parameter_count() const { return sqlite3_bind_parameter_count(statement_); }
void DbStatement::reset() { sqlite3_reset(statement_); }
void DbStatement::clear_bindings() { sqlite3_clear_bindings(statement_); }

}  // namespace elvast
