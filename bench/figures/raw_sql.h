#pragma once
// The baseline side of a figure: SQL run straight through SQLite's C
// interface on the program's own connection (so with its pragmas), prepared
// once, bound, stepped to the end with every column read as text.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace elvast::bench {

using RawValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

class RawStatement {
 public:
  RawStatement(sqlite3* db, std::string_view sql);
  RawStatement(const RawStatement&) = delete;
  RawStatement& operator=(const RawStatement&) = delete;
  ~RawStatement();

  // Binds the values in order, steps every row reading each column, resets;
  // the number of rows. Aborts on a failure: a baseline that fails would
  // make its figure meaningless.
  std::int64_t run(const std::vector<RawValue>& values = {});
  // The first column of the first row as text ("" without rows).
  std::string first_text(const std::vector<RawValue>& values = {});

 private:
  void bind(const std::vector<RawValue>& values);
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  // Every column is read into this, so the reads cannot be left out.
  unsigned sink_ = 0;
};

}  // namespace elvast::bench
