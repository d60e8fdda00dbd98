/*
 * Keeps release records in SQLite and hands one back only after it passes several checks.
 * `read_release` holds the store's connection while it fetches the text and fingerprint, passes
 * both to `parse_release_record`, then compares the parsed identity with the one asked for. The
 * caller gets a 404 or 409 rather than a doubtful record.
 */
#include "corvana/store/release_rows.h"

#include "core/try.h"
#include "corvana/store/corvana_store.h"
#include "db/db_failure.h"
#include "db/db_query.h"

namespace elvast::corvana {
namespace {

// The unique index covers only records that have a `dataBranchId`: two releases naming the same
// one collide, while any number may have none. Its expression runs on insert, so SQLite also
// refuses a `record` that is not valid JSON.
constexpr const char* kReleasesSchema = R"sql(
CREATE TABLE IF NOT EXISTS corvana_releases(
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES corvana_projects(id),
  record TEXT NOT NULL,
  fingerprint TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS corvana_releases_project ON corvana_releases(project_id);
CREATE UNIQUE INDEX IF NOT EXISTS corvana_release_data_owner ON corvana_releases(json_extract(record,'$.dataBranchId')) WHERE json_extract(record,'$.dataBranchId') IS NOT NULL;
CREATE TRIGGER IF NOT EXISTS corvana_release_no_update BEFORE UPDATE ON corvana_releases BEGIN SELECT RAISE(ABORT,'Releases are immutable.'); END;
CREATE TRIGGER IF NOT EXISTS corvana_release_no_delete BEFORE DELETE ON corvana_releases BEGIN SELECT RAISE(ABORT,'Release history is retained.'); END;
)sql";

}  // namespace

DbResult<void> create_releases_table(DbConnection& connection) { return connection.execute_batch(kReleasesSchema); }

std::expected<Release, ApiError> parse_release_record(std::string_view text, std::string_view fingerprint) {
  // The fingerprint is checked before the text is read: an edited record
  // reads as changed even when it is still valid JSON.
  if (release_fingerprint(text) != fingerprint) {
    return std::unexpected(api_error(409, "The release record changed outside Elvast."));
  }
  auto release = read_release_text(text);
  if (!release) return std::unexpected(api_error(409, "The release record is damaged."));
  return std::move(*release);
}

std::expected<Release, ApiError> read_release(CorvanaStore& store, std::string_view project_id,
                                              std::string_view release_id) {
  auto held = store.lock_connection();
  auto row = TRY(or_database_failure(query_optional(
      held.connection(), "SELECT record,fingerprint FROM corvana_releases WHERE project_id=? AND id=?",
      [](const DbRow& row) { return read_columns<std::string, std::string>(row); }, project_id, release_id)));
  if (!row) return std::unexpected(api_error(404, "That release is not in this project."));
  auto release = TRY(parse_release_record(std::get<0>(*row), std::get<1>(*row)));
  // The fingerprint covers the text alone, not the row's own columns. If row r1 held the text and
  // fingerprint of r2, parsing would succeed and only this comparison would notice.
  if (release.id != release_id || release.project_id != project_id) {
    return std::unexpected(api_error(409, "The release identity changed outside Elvast."));
  }
  return release;
}

}  // namespace elvast::corvana
