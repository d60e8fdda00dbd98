#pragma once
// The rows the background runner has claimed and is working on, with the
// process that claimed each: chat turns and curation reviews keep their claim
// in the same three columns (runner_pid, runner_mark beside the row's state).
#include <string>
#include <string_view>
#include <vector>

#include "db/db_connection.h"
#include "db/db_error.h"
#include "platform/process_identity.h"

namespace elvast::chat {

struct RunningClaim {
  std::string id;
  ProcessClaim claim;
};

// The account's rows of `table` in state "running". The table name is the
// store's own, never input.
DbResult<std::vector<RunningClaim>> read_running_claims(DbConnection& connection, std::string_view table,
                                                        std::string_view account_id);

}  // namespace elvast::chat
