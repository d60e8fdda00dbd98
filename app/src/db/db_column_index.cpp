#include "db/db_column_index.h"

#include <sqlite3.h>

#include <algorithm>

namespace elvast {

int DbColumnIndex::find(sqlite3_stmt* statement, std::string_view name) {
  // SQLite compiles a statement again when the schema changed under it, and
  // its columns may then have other names or places: the index belongs to
  // one compilation only.
  const int compiled = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
  if (compiled != compiled_) rebuild(statement, compiled);
  // Rows are mostly read column after column, so the column after the last
  // one found is tried before the search.
  const auto next = static_cast<std::size_t>(next_);
  if (next < by_position_.size() && by_position_[next].first_of_name && by_position_[next].name == name) {
    return next_++;
  }
  const int at = lookup(name);
  if (at >= 0) next_ = at + 1;
  return at;
}

void DbColumnIndex::rebuild(sqlite3_stmt* statement, int compiled) {
  compiled_ = compiled;
  next_ = 0;
  const int count = sqlite3_column_count(statement);
  by_position_.clear();
  by_position_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    // A column without a name (out of memory) can never be asked for.
    by_position_.push_back({name != nullptr ? name : "", name != nullptr});
  }
  by_name_.clear();
  by_name_.reserve(by_position_.size());
  for (int i = 0; i < count; ++i) {
    if (by_position_[static_cast<std::size_t>(i)].first_of_name) {
      by_name_.emplace_back(by_position_[static_cast<std::size_t>(i)].name, i);
    }
  }
  // Among equal names the first column comes first, as a walk would find it.
  std::stable_sort(by_name_.begin(), by_name_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < by_name_.size(); ++i) {
    if (by_name_[i].first == by_name_[i - 1].first) {
      by_position_[static_cast<std::size_t>(by_name_[i].second)].first_of_name = false;
    }
  }
}

int DbColumnIndex::lookup(std::string_view name) const {
  auto at = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [](const auto& entry, std::string_view wanted) { return entry.first < wanted; });
  return at != by_name_.end() && at->first == name ? at->second : -1;
}

}  // namespace elvast
