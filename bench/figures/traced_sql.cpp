/*
 * Records the SQL that an operation steps on a connection and replays it later. A trace callback
 * appends each statement to a vector, from which ReplayedSql prepares all its statements before
 * running any.
 */
#include "figures/traced_sql.h"

namespace elvast::bench {
namespace {

int keep_statement(unsigned, void* context, void* statement, void* text) {
  // Statements run by triggers are reported as comments; they run again
  // inside the statement that fires them.
  if (static_cast<const char*>(text)[0] == '-') return 0;
  char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
  // The expansion is null when memory runs out or the length limit is exceeded; such a statement
  // is left out.
  if (expanded != nullptr) static_cast<std::vector<std::string>*>(context)->emplace_back(expanded);
  sqlite3_free(expanded);
  return 0;
}

}  // namespace

std::vector<std::string> trace_statements(sqlite3* db, const std::function<void()>& operation) {
  std::vector<std::string> statements;
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, keep_statement, &statements);
  operation();
  // An empty mask turns tracing off before the callback's vector is returned.
  sqlite3_trace_v2(db, 0, nullptr, nullptr);
  return statements;
}

ReplayedSql::ReplayedSql(sqlite3* db, const std::vector<std::string>& statements) {
  for (const auto& sql : statements) statements_.push_back(std::make_unique<RawStatement>(db, sql));
}

void ReplayedSql::run() {
  for (auto& statement : statements_) statement->run();
}

}  // namespace elvast::bench
