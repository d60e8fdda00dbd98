/*
 * Reads releases and their totals out of the corvana_releases table. A listing passes the record
 * and fingerprint of each row through the checked parser, while the checked read of a single
 * release also asks git and the artifact store whether its commit and files are still there. The
 * two counting queries work on a connection passed in by the caller and supply the numbers that
 * limit new releases.
 */
#include "corvana/releases/store/release_store.h"

#include "core/try.h"
#include "corvana/releases/artifacts/artifact_store.h"
#include "corvana/store/corvana_rows.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/project_reading.h"
#include "corvana/store/projects.h"
#include "corvana/store/release_rows.h"
#include "db/db_failure.h"
#include "db/db_query.h"

namespace elvast::corvana {

std::expected<Json, ApiError> list_releases(CorvanaStore& store, std::string_view project_id) {
  auto held = store.lock_connection();
  // The project's row, not its detail: a list that is read again and again
  // while a page is open asks git nothing.
  TRY(read_project(held.connection(), project_id));
  auto rows = TRY(or_database_failure(query_rows(
      held.connection(), "SELECT record,fingerprint FROM corvana_releases WHERE project_id=? ORDER BY rowid",
      [](const DbRow& row) { return read_columns<std::string, std::string>(row); }, project_id)));
  Json releases = Json::array();
  for (const auto& [text, fingerprint] : rows) {
    releases.push_back(release_to_json(TRY(parse_release_record(text, fingerprint))));
  }
  return Json{{"releases", std::move(releases)}};
}

std::expected<Release, ApiError> read_checked_release(CorvanaStore& store, std::string_view project_id,
                                                      std::string_view release_id) {
  auto release = TRY(read_release(store, project_id, release_id));
  // Both steps below take their input from the record, so it has to be read and verified first.
  TRY(resolve_revision(store, project_id, release.source_revision));
  TRY(check_artifact_present(store.root(), release.artifact));
  return release;
}

std::expected<ReleaseTotals, ApiError> release_storage_totals(DbConnection& connection) {
  // The cast to BLOB makes length count bytes, where on text it counts characters: a three-byte
  // character adds 3 and not 1. A sum over no rows is NULL, which coalesce turns into 0.
  const auto row = TRY(or_database_failure(query_optional(
      connection, "SELECT count(*),coalesce(sum(length(CAST(record AS BLOB))),0) FROM corvana_releases",
      [](const DbRow& row) { return read_columns<std::int64_t, std::int64_t>(row); })));
  if (!row) return ReleaseTotals{};
  return ReleaseTotals{std::get<0>(*row), std::get<1>(*row)};
}

std::expected<std::int64_t, ApiError> count_releases_of_data_branch(DbConnection& connection,
                                                                    std::string_view branch_id) {
  // A release without a data branch stores null here, which SQL equality never matches, so it is
  // not counted.
  const auto count = TRY(or_database_failure(query_optional(
      connection, "SELECT count(*) FROM corvana_releases WHERE json_extract(record,'$.dataBranchId')=?",
      [](const DbRow& row) { return read_columns<std::int64_t>(row); }, branch_id)));
  return count ? std::get<0>(*count) : 0;
}

}  // namespace elvast::corvana
