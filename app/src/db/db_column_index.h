#pragma once
// The positions of a prepared statement's result columns by name, read from
// the statement once and kept with it (through the connection's statement
// cache too), so a row read by column names finds each column without
// walking every column's name.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace elvast {

class DbColumnIndex {
 public:
  // The position of the first result column of that name (exact match), or -1.
  int find(sqlite3_stmt* statement, std::string_view name);

 private:
  struct Column {
    std::string name;
    bool first_of_name = true;  // no earlier column has this name
  };

  void rebuild(sqlite3_stmt* statement, int compiled);
  int lookup(std::string_view name) const;

  std::vector<Column> by_position_;
  std::vector<std::pair<std::string_view, int>> by_name_;  // views into by_position_, sorted by name, then position
  int compiled_ = -1;  // the statement's count of compilations when indexed; -1 before
  int next_ = 0;       // the column after the last one found
};

}  // namespace elvast
