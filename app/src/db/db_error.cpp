/*
 * Judges a failure by its code's low byte: SQLITE_BUSY_SNAPSHOT, 517, counts as SQLITE_BUSY, 5.
 */
#include "db/db_error.h"

#include <sqlite3.h>

namespace elvast {

bool DbError::is_busy() const {
  int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool DbError::is_constraint() const { return (code & 0xff) == SQLITE_CONSTRAINT; }

}  // namespace elvast
