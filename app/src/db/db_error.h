#pragma once
// The failure of a database call: SQLite's extended result code and its own
// wording, or a column read failure. Stores turn it into their own sentence.
// A database result cannot be dropped unseen: a statement that failed is
// handled, or ignore_failure says why it may be.
#include <expected>
#include <string>

#include "core/result.h"

namespace elvast {

struct DbError {
  int code = 1;         // SQLite extended result code (SQLITE_MISMATCH / SQLITE_RANGE for column reads)
  std::string message;  // SQLite's error text, or the column failure naming position and name

  bool operator==(const DbError&) const = default;

  // Another connection held the lock past the busy timeout.
  bool is_busy() const;
  // A UNIQUE, CHECK, NOT NULL, FOREIGN KEY or trigger constraint refused the change.
  bool is_constraint() const;
};

template <class T>
using DbResult = Result<T, DbError>;

}  // namespace elvast
