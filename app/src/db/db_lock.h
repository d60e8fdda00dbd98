#pragma once
// Exclusive use of a store's one connection for as long as the lock lives.
// Taking it rolls back a transaction that an earlier holder left open (it
// failed half way), so one holder's fault never makes every later write fail.
#include <mutex>

#include "db/db_connection.h"

namespace elvast {

class DbLock {
 public:
  // Waits for the mutex as long as it takes.
  DbLock(std::mutex& mutex, DbConnection& connection);

  DbConnection& connection() const { return *connection_; }

 private:
  std::unique_lock<std::mutex> guard_;
  DbConnection* connection_;
};

}  // namespace elvast
