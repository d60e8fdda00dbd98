#pragma once
// A baseline made of exactly the SQL an operation runs: the operation is run
// once with the connection traced, each statement it steps is kept with its
// values bound in, and the baseline replays them in order as raw
// statements on the same connection. The baseline then does the same work
// in SQL that the operation does, and nothing else.
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "figures/raw_sql.h"

namespace elvast::bench {

// The statements `operation` runs on `db`, in order, with their values.
std::vector<std::string> trace_statements(sqlite3* db, const std::function<void()>& operation);

class ReplayedSql {
 public:
  ReplayedSql(sqlite3* db, const std::vector<std::string>& statements);
  // Runs every statement once, in order, reading each row.
  void run();

 private:
  std::vector<std::unique_ptr<RawStatement>> statements_;
};

}  // namespace elvast::bench
