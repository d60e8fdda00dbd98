/*
 * Runs prepared SQL straight on a SQLite connection. The constructor compiles the statement once;
 * each run binds values, steps, then resets and clears the bindings so the statement is ready for
 * the next call. A failed prepare or step prints the SQL with SQLite's message and aborts.
 */
#include "figures/raw_sql.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace elvast::bench {
namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  std::fprintf(stderr, "baseline %.*s failed: %s\n", static_cast<int>(what.size()), what.data(), sqlite3_errmsg(db));
  std::abort();
}

}  // namespace

RawStatement::RawStatement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement_,
                         nullptr) != SQLITE_OK) {
    fail(db, sql);
  }
}

RawStatement::~RawStatement() { sqlite3_finalize(statement_); }

void RawStatement::bind(const std::vector<RawValue>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SQLite numbers parameters from 1, so values[0] goes to parameter 1.
    const int index = static_cast<int>(i) + 1;
    if (const auto* number = std::get_if<std::int64_t>(&values[i])) {
      sqlite3_bind_int64(statement_, index, *number);
    } else if (const auto* text = std::get_if<std::string>(&values[i])) {
      // SQLITE_STATIC keeps the pointer without copying, so the strings must outlive the stepping;
      // both callers clear the bindings before returning.
      sqlite3_bind_text(statement_, index, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
    } else {
      sqlite3_bind_null(statement_, index);
    }
  }
}

std::int64_t RawStatement::run(const std::vector<RawValue>& values) {
  bind(values);
  std::int64_t rows = 0;
  int step;
  while ((step = sqlite3_step(statement_)) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(statement_);
    for (int column = 0; column < columns; ++column) {
      // Asking for the byte count converts the value to text, numbers included; NULL and empty
      // text give 0 and are not dereferenced.
      sink_ += sqlite3_column_bytes(statement_, column) > 0 ? *sqlite3_column_text(statement_, column) : 0;
    }
    ++rows;
  }
  if (step != SQLITE_DONE) fail(db_, sqlite3_sql(statement_));
  benchmark::DoNotOptimize(sink_);
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  return rows;
}

std::string RawStatement::first_text(const std::vector<RawValue>& values) {
  bind(values);
  std::string text;
  const int step = sqlite3_step(statement_);
  if (step == SQLITE_ROW && sqlite3_column_text(statement_, 0) != nullptr) {
    // Copied before the reset, which invalidates SQLite's pointer.
    text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, 0));
  } else if (step != SQLITE_ROW && step != SQLITE_DONE) {
    fail(db_, sqlite3_sql(statement_));
  }
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
  return text;
}

}  // namespace elvast::bench
