/*
 * Appends project events, counts up the project revision and reads events back as JSON. The
 * functions that use the database work on the caller's connection, so a caller can hold its row
 * changes, the revision and the event in one transaction. Their database failures come back as
 * ApiError, while the row mapper keeps the DbResult that the query expects.
 */
#include "corvana/store/corvana_events.h"

#include "core/json.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_failure.h"
#include "db/db_query.h"

namespace elvast::corvana {

std::expected<void, ApiError> append_project_event(DbConnection& connection, std::string_view project_id,
                                                   std::string_view kind, const CorvanaActor& actor, const Json& data) {
  // A value that cannot be written (text that is not UTF-8) is stored as "".
  const std::string text = write_json(data).value_or("");
  TRY(or_database_failure(connection.execute(
      "INSERT INTO corvana_events(project_id,kind,actor,data,created_at) VALUES(?,?,?,?,?)", project_id, kind,
      actor_text(actor), text, now_timestamp())));
  return {};
}

std::expected<void, ApiError> bump_project_revision(DbConnection& connection, std::string_view project_id) {
  // The database does the adding, so no revision read earlier is written back.
  TRY(or_database_failure(connection.execute("UPDATE corvana_projects SET revision=revision+1, updated_at=? WHERE id=?",
                                 now_timestamp(), project_id)));
  return {};
}

DbResult<Json> project_event_json(const DbRow& row) {
  // The types follow the column order of the SELECT below, so the two must change together.
  auto columns = read_columns<std::int64_t, std::string, std::string, std::string, std::string>(row);
  if (!columns) return std::unexpected(std::move(columns).error());
  auto& [seq, kind, actor, data, at] = *columns;
  // Data that does not parse becomes null, so one such event does not fail the whole list.
  auto parsed = read_json(data);
  return Json{{"seq", seq},
              {"kind", std::move(kind)},
              {"actor", std::move(actor)},
              {"data", parsed ? std::move(*parsed) : Json(nullptr)},
              {"at", std::move(at)}};
}

std::expected<Json, ApiError> newest_project_events(DbConnection& connection, std::string_view project_id, int limit) {
  auto events = TRY(or_database_failure(query_rows(
      connection, "SELECT seq,kind,actor,data,created_at FROM corvana_events WHERE project_id=? ORDER BY seq DESC LIMIT ?",
      project_event_json, project_id, limit)));
  return Json(std::move(events));
}

}  // namespace elvast::corvana
