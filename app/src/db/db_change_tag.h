#pragma once
// The state of a database file as a short tag, for pages that want to learn
// cheaply that nothing changed since they last read it.
#include <string>

#include "db/db_connection.h"
#include "db/db_error.h"

namespace elvast {

// A tag that differs whenever the connection's file may have changed since it
// was taken: rows changed through this connection, commits of any other
// connection (this process's or another's, such as the background runner)
// and a new opening of the file all change it. Taking it reads no table. A
// change it reports that came to nothing (a write rolled back) only costs the
// asker one full read. The caller holds the connection's lock.
DbResult<std::string> database_change_tag(DbConnection& connection);

}  // namespace elvast
