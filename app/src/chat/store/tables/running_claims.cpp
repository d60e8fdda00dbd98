/*
 * Reads an account's running rows from a given table; the name is formatted into the SQL because a
 * parameter cannot stand for a table, while the account is bound.
 */
#include "chat/store/tables/running_claims.h"

#include <fmt/format.h>

#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {

DbResult<std::vector<RunningClaim>> read_running_claims(DbConnection& connection, std::string_view table,
                                                        std::string_view account_id) {
  return query_rows(
      connection, fmt::format("SELECT id, runner_pid, runner_mark FROM {} WHERE account_id=?1 AND state='running'", table),
      [](const DbRow& row) -> DbResult<RunningClaim> {
        auto id = TRY(row.text(0));
        // Both claim columns may be NULL, which comes back as an empty optional, not an error.
        auto pid = TRY(row.optional_integer(1));
        auto mark = TRY(row.optional_text(2));
        return RunningClaim{std::move(id), {pid, std::move(mark)}};
      },
      account_id);
}

}  // namespace elvast::chat
