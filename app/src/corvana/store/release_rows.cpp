#include "corvana/store/release_rows.h"

#include "core/json.h"
#include "core/json_reader.h"
#include "core/sha256.h"
#include "core/try.h"
#include "corvana/store/corvana_store.h"
#include "db/db_failure.h"
#include "db/db_query.h"

namespace elvast::corvana {
namespace {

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

bool has_text(const Json& record, const char* key) { return record.contains(key) && record[key].is_string(); }

}  // namespace

DbResult<void> create_releases_table(DbConnection& connection) { return connection.execute_batch(kReleasesSchema); }

std::expected<Json, ApiError> read_release(CorvanaStore& store, std::string_view project_id,
                                           std::string_view release_id) {
  auto held = store.lock_connection();
  auto row = TRY(or_database_failure(query_optional(
      held.connection(), "SELECT record,fingerprint FROM corvana_releases WHERE project_id=? AND id=?",
      [](const DbRow& row) { return read_columns<std::string, std::string>(row); }, project_id, release_id)));
  if (!row) return std::unexpected(api_error(404, "That release is not in this project."));
  const auto& [text, fingerprint] = *row;
  // The fingerprint is checked before the text is read: an edited record
  // reads as changed even when it is still valid JSON.
  if (sha256_hex(text) != fingerprint) return std::unexpected(api_error(409, "The release record changed outside Elvast."));
  auto record = read_json(text);
  if (!record || !record->is_object() || !has_text(*record, "id") || !has_text(*record, "projectId") ||
      !has_text(*record, "sourceRevision")) {
    return std::unexpected(api_error(409, "The release record is damaged."));
  }
  if ((*record)["id"].get_ref<const std::string&>() != release_id ||
      (*record)["projectId"].get_ref<const std::string&>() != project_id) {
    return std::unexpected(api_error(409, "The release identity changed outside Elvast."));
  }
  return std::move(*record);
}

}  // namespace elvast::corvana
