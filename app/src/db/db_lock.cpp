#include "db/db_lock.h"

namespace elvast {

DbLock::DbLock(std::mutex& mutex, DbConnection& connection) : guard_(mutex), connection_(&connection) {
  if (connection_->in_transaction()) (void)connection_->execute_batch("ROLLBACK");
}

}  // namespace elvast
