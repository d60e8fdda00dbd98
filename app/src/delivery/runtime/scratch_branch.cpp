/*
 * Removes one branch row from the Memory store once a chain of checks has passed. The public
 * function fixes the account and runs the helper inside the store's write, so the checks and the
 * delete share one connection. Each refusal returns ahead of the DELETE, which leaves the branch
 * rows as they were.
 */
#include "delivery/runtime/scratch_branch.h"

#include "core/app_branch.h"
#include "core/store_failures.h"
#include "core/try.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "memory/store/memory_schema.h"
#include "memory/store/memory_store.h"

namespace elvast::delivery {
namespace {

std::expected<void, ApiError> remove_in_transaction(DbConnection& connection, const std::string& account,
                                                    std::string_view branch_id) {
  // Runs before the first SELECT, which would otherwise fail on a store that has no such table yet
  // instead of answering 404.
  TRY(memory::create_app_branches_table(connection));
  // Another account's branch yields no row here, so it gets the same 404 as an unknown id.
  auto project = TRY(or_database_failure(query_optional(
      connection, "SELECT project_id FROM memory_app_branches WHERE account_id=? AND id=?",
      [](const DbRow& row) { return row.text(0); }, account, branch_id)));
  if (!project) return std::unexpected(api_error(404, "That verification branch is not in this Memory."));
  auto text = TRY(or_database_failure(query_optional(
      connection, "SELECT document FROM memory_app_branches WHERE account_id=? AND project_id=? AND id=?",
      [](const DbRow& row) { return row.text(0); }, account, *project, branch_id)));
  if (!text) return std::unexpected(api_error(404, "That verification branch is not in this Memory."));
  auto document = read_branch_document(*text);
  if (!document) {
    return std::unexpected(store_failure(document.error().message));
  }
  if (document->role != "scratch") {
    return std::unexpected(api_error(409, "Only disposable verification data can be removed."));
  }
  // One direct child is enough to refuse. The count spans all accounts and projects; a document
  // without parentBranchId extracts as NULL, which equals nothing and is not counted.
  auto children = TRY(or_database_failure(query_optional(
      connection, "SELECT count(*) FROM memory_app_branches WHERE json_extract(document,'$.parentBranchId')=?",
      [](const DbRow& row) { return row.integer(0); }, branch_id)));
  if (children.value_or(0) > 0) return std::unexpected(api_error(409, "Verification data with descendants is retained."));
  TRY(or_database_failure(
      connection.execute("DELETE FROM memory_app_branches WHERE account_id=? AND id=?", account, branch_id)));
  return {};
}

}  // namespace

std::expected<void, ApiError> remove_scratch_branch(memory::MemoryStore& store, std::string_view branch_id) {
  const std::string account = store.account_id();
  return store.write([&](DbConnection& connection) { return remove_in_transaction(connection, account, branch_id); });
}

}  // namespace elvast::delivery
