/*
 * Reads one record with its nested blocks as text for an agent, within fixed limits. The steps
 * depend on their order: trashed records and types without text are refused first, then a query
 * measures the tree, and only a tree within the limits is opened. The approval check follows,
 * before any text is rendered or returned.
 */
#include "memory/reads/context_document.h"

#include <fmt/format.h>

#include <tuple>

#include "core/try.h"
#include "db/db_query.h"
#include "memory/reads/plain_text.h"
#include "memory/reads/record_tree.h"
#include "memory/schema/record_type.h"
#include "memory/store/document_approval.h"
#include "memory/store/memory_record.h"

namespace elvast::memory {
namespace {

// Walks from the record (?1) within the account (?2), at most 40 levels down. The root's direct
// children count whatever their type; deeper levels are reached only through block types. Casting
// to BLOB makes length count bytes, not characters.
std::string measure_sql() {
  return fmt::format(
      "WITH RECURSIVE tree(id,type,d) AS (SELECT id,type,0 FROM memory_records WHERE id=?1 AND account_id=?2 UNION "
      "ALL SELECT r.id,r.type,t.d+1 FROM memory_records r JOIN tree t ON r.parent_id=t.id WHERE t.d<40 AND (t.d=0 "
      "OR t.type IN ({})) AND r.account_id=?2 AND r.deleted_at IS NULL) SELECT count(*),coalesce(sum(length(CAST("
      "r.title AS BLOB))+length(CAST(r.body AS BLOB))+length(CAST(r.data AS BLOB))),0) FROM tree CROSS JOIN "
      "memory_records r ON r.id=tree.id",
      block_types_sql_list());
}

}  // namespace

std::expected<Json, ApiError> read_document_for_context(const MemoryStore& store, DbConnection& connection,
                                                        std::string_view record_id) {
  const auto record = TRY(require_not_trashed(TRY(require_record(store, connection, record_id))));
  if (record.type == "file" || record.type == "image" || record.type == "video" || record.type == "folder") {
    return std::unexpected(api_error(422, "This source is not a text document."));
  }
  const auto measure = TRY(from_database(query_optional(
      connection, measure_sql(), [](const DbRow& row) { return read_columns<std::int64_t, std::int64_t>(row); },
      record.id, store.account_id())));
  const auto [count, bytes] = measure.value_or(std::tuple<std::int64_t, std::int64_t>{0, 0});
  // Exactly 256 records or 65,536 bytes still pass.
  if (bytes > kMaxContextBytes || count > kMaxContextRecords) {
    return std::unexpected(
        api_error(413, "This document exceeds the bounded preparation read (256 records / 64 KiB)."));
  }
  Json tree = TRY(open_record(store, connection, record, false, true));
  Json revisions = Json::array();
  // A refusal returns here, so unapproved content never reaches the rendering below.
  TRY(check_document_approval(store, connection, tree, revisions));
  std::string text = record_plain_text(tree);
  return Json{{"recordId", std::string(record_id)}, {"revision", record.revision}, {"revisions", std::move(revisions)},
              {"text", std::move(text)}, {"title", tree["title"]}};
}

}  // namespace elvast::memory
