/*
 * Turns rows of the project, version and contribution tables into their structs and looks them up
 * by id or by project. A query passes each row to its mapper, which reads the columns by name and
 * stops at the first one that fails. The readers of a single row answer 404 when nothing matches,
 * while the lists come back empty. Database failures turn into ApiError on the way out.
 */
#include "corvana/store/corvana_rows.h"

#include "core/json.h"
#include "core/json_reader.h"
#include "core/try.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "db/db_row_fields.h"

namespace elvast::corvana {
namespace {

// Reads the stored list of conflicting paths. Text that is not a JSON array gives an empty list
// instead of an error, so a contribution stays readable whatever this column holds.
std::vector<std::string> conflicts_from_text(std::string_view text) {
  auto value = read_json(text);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> paths;
  for (const auto& item : *value) {
    // One item that is not text drops the whole list, including the paths already read: ["a.txt",
    // 3] gives no paths, not just "a.txt".
    if (!item.is_string()) return {};
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

}  // namespace

// Expects a row with all the columns named here, as SELECT * gives them. A new field needs its
// line here as well, or it keeps its default value.
DbResult<Project> project_from_row(const DbRow& row) {
  Project project;
  TRY(read_column_into(row, "id", project.id));
  TRY(read_column_into(row, "name", project.name));
  TRY(read_column_into(row, "description", project.description));
  TRY(read_column_into(row, "kind", project.kind));
  TRY(read_column_into(row, "entry", project.entry));
  TRY(read_column_into(row, "revision", project.revision));
  TRY(read_column_into(row, "accepted_version_id", project.accepted_version_id));
  TRY(read_column_into(row, "created_at", project.created_at));
  TRY(read_column_into(row, "updated_at", project.updated_at));
  return project;
}

// Maps a row for both the single lookup and the list of versions, so a change here reaches both.
DbResult<ProjectVersion> version_from_row(const DbRow& row) {
  ProjectVersion version;
  TRY(read_column_into(row, "id", version.id));
  TRY(read_column_into(row, "project_id", version.project_id));
  TRY(read_column_into(row, "label", version.label));
  TRY(read_column_into(row, "commit_sha", version.commit_sha));
  TRY(read_column_into(row, "contribution_id", version.contribution_id));
  TRY(read_column_into(row, "summary", version.summary));
  TRY(read_column_into(row, "recorded_by", version.recorded_by));
  TRY(read_column_into(row, "created_at", version.created_at));
  return version;
}

DbResult<Contribution> contribution_from_row(const DbRow& row) {
  Contribution contribution;
  // Holds the raw column text until the other columns are read; the struct keeps the parsed paths.
  std::string conflicts;
  TRY(read_column_into(row, "id", contribution.id));
  TRY(read_column_into(row, "project_id", contribution.project_id));
  TRY(read_column_into(row, "title", contribution.title));
  TRY(read_column_into(row, "actor_kind", contribution.actor_kind));
  TRY(read_column_into(row, "actor_name", contribution.actor_name));
  TRY(read_column_into(row, "base_sha", contribution.base_sha));
  TRY(read_column_into(row, "tip_sha", contribution.tip_sha));
  TRY(read_column_into(row, "state", contribution.state));
  TRY(read_column_into(row, "outcome", contribution.outcome));
  TRY(read_column_into(row, "result_sha", contribution.result_sha));
  TRY(read_column_into(row, "pending_merge_sha", contribution.pending_merge_sha));
  TRY(read_column_into(row, "conflicts", conflicts));
  TRY(read_column_into(row, "captures", contribution.captures));
  TRY(read_column_into(row, "decision_reason", contribution.decision_reason));
  TRY(read_column_into(row, "created_at", contribution.created_at));
  TRY(read_column_into(row, "updated_at", contribution.updated_at));
  TRY(read_column_into(row, "decided_at", contribution.decided_at));
  // Parsing cannot fail the row, unlike the column reads above, which return on their first error.
  contribution.conflicts = conflicts_from_text(conflicts);
  return contribution;
}

// Two layers of failure are told apart here: TRY returns when the query itself fails, and an empty
// optional means that it ran but found no such project.
std::expected<Project, ApiError> read_project(DbConnection& connection, std::string_view project_id) {
  auto project =
      TRY(or_database_failure(query_optional(connection, "SELECT * FROM corvana_projects WHERE id=?", project_from_row, project_id)));
  if (!project) return std::unexpected(api_error(404, "That project is not on this computer."));
  return std::move(*project);
}

// The contribution id comes before the project id, and both are string views, so swapped arguments
// would compile and end in 404.
std::expected<Contribution, ApiError> read_contribution(DbConnection& connection, std::string_view contribution_id,
                                                        std::string_view project_id) {
  // Both ids must match. A contribution of another project is answered just like one that does not
  // exist.
  auto contribution = TRY(or_database_failure(query_optional(connection,
                                                 "SELECT * FROM corvana_contributions WHERE id=? AND project_id=?",
                                                 contribution_from_row, contribution_id, project_id)));
  if (!contribution) return std::unexpected(api_error(404, "That contribution is not in this project."));
  return std::move(*contribution);
}

// Takes the version id first and the project id second, in the order of the placeholders in its
// query.
std::expected<ProjectVersion, ApiError> read_project_version(DbConnection& connection, std::string_view version_id,
                                                             std::string_view project_id) {
  auto version = TRY(or_database_failure(query_optional(connection, "SELECT * FROM corvana_versions WHERE id=? AND project_id=?",
                                            version_from_row, version_id, project_id)));
  if (!version) return std::unexpected(api_error(404, "That version is not in this project."));
  return std::move(*version);
}

std::expected<std::vector<ProjectVersion>, ApiError> list_versions(DbConnection& connection,
                                                                   std::string_view project_id) {
  // Versions created at the same time are ordered by id, so the order stays the same from one call
  // to the next.
  return or_database_failure(query_rows(connection,
                            "SELECT * FROM corvana_versions WHERE project_id=? ORDER BY created_at DESC, id DESC",
                            version_from_row, project_id));
}

// Gives the project's contributions in whatever state they are, newest first; a caller that wants
// only open ones has to filter. A project id without rows gives an empty list and no 404, so this
// does not show whether the project exists.
std::expected<std::vector<Contribution>, ApiError> list_contributions(DbConnection& connection,
                                                                      std::string_view project_id) {
  return or_database_failure(query_rows(connection,
                            "SELECT * FROM corvana_contributions WHERE project_id=? ORDER BY created_at DESC, id DESC",
                            contribution_from_row, project_id));
}

}  // namespace elvast::corvana
