#include "corvana/store/corvana_rows.h"

#include "core/json.h"
#include "core/json_reader.h"
#include "core/try.h"
#include "db/db_failure.h"
#include "db/db_query.h"

namespace elvast::corvana {
namespace {

std::vector<std::string> conflicts_from_text(std::string_view text) {
  auto value = read_json(text);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> paths;
  for (const auto& item : *value) {
    if (!item.is_string()) return {};
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

// Reads the column of that name into the field, with the reader of its type.
template <class T>
DbResult<void> take(const DbRow& row, std::string_view name, T& field) {
  auto index = row.column_index(name);
  if (!index) return std::unexpected(std::move(index).error());
  auto value = row.get<T>(*index);
  if (!value) return std::unexpected(std::move(value).error());
  field = std::move(*value);
  return {};
}

}  // namespace

DbResult<Project> project_from_row(const DbRow& row) {
  Project project;
  TRY(take(row, "id", project.id));
  TRY(take(row, "name", project.name));
  TRY(take(row, "description", project.description));
  TRY(take(row, "kind", project.kind));
  TRY(take(row, "entry", project.entry));
  TRY(take(row, "revision", project.revision));
  TRY(take(row, "accepted_version_id", project.accepted_version_id));
  TRY(take(row, "created_at", project.created_at));
  TRY(take(row, "updated_at", project.updated_at));
  return project;
}

DbResult<ProjectVersion> version_from_row(const DbRow& row) {
  ProjectVersion version;
  TRY(take(row, "id", version.id));
  TRY(take(row, "project_id", version.project_id));
  TRY(take(row, "label", version.label));
  TRY(take(row, "commit_sha", version.commit_sha));
  TRY(take(row, "contribution_id", version.contribution_id));
  TRY(take(row, "summary", version.summary));
  TRY(take(row, "recorded_by", version.recorded_by));
  TRY(take(row, "created_at", version.created_at));
  return version;
}

DbResult<Contribution> contribution_from_row(const DbRow& row) {
  Contribution contribution;
  std::string conflicts;
  TRY(take(row, "id", contribution.id));
  TRY(take(row, "project_id", contribution.project_id));
  TRY(take(row, "title", contribution.title));
  TRY(take(row, "actor_kind", contribution.actor_kind));
  TRY(take(row, "actor_name", contribution.actor_name));
  TRY(take(row, "base_sha", contribution.base_sha));
  TRY(take(row, "tip_sha", contribution.tip_sha));
  TRY(take(row, "state", contribution.state));
  TRY(take(row, "outcome", contribution.outcome));
  TRY(take(row, "result_sha", contribution.result_sha));
  TRY(take(row, "pending_merge_sha", contribution.pending_merge_sha));
  TRY(take(row, "conflicts", conflicts));
  TRY(take(row, "captures", contribution.captures));
  TRY(take(row, "decision_reason", contribution.decision_reason));
  TRY(take(row, "created_at", contribution.created_at));
  TRY(take(row, "updated_at", contribution.updated_at));
  TRY(take(row, "decided_at", contribution.decided_at));
  contribution.conflicts = conflicts_from_text(conflicts);
  return contribution;
}

std::expected<Project, ApiError> read_project(DbConnection& connection, std::string_view project_id) {
  auto project =
      TRY(or_database_failure(query_optional(connection, "SELECT * FROM corvana_projects WHERE id=?", project_from_row, project_id)));
  if (!project) return std::unexpected(api_error(404, "That project is not on this computer."));
  return std::move(*project);
}

std::expected<Contribution, ApiError> read_contribution(DbConnection& connection, std::string_view contribution_id,
                                                        std::string_view project_id) {
  auto contribution = TRY(or_database_failure(query_optional(connection,
                                                 "SELECT * FROM corvana_contributions WHERE id=? AND project_id=?",
                                                 contribution_from_row, contribution_id, project_id)));
  if (!contribution) return std::unexpected(api_error(404, "That contribution is not in this project."));
  return std::move(*contribution);
}

std::expected<ProjectVersion, ApiError> read_project_version(DbConnection& connection, std::string_view version_id,
                                                             std::string_view project_id) {
  auto version = TRY(or_database_failure(query_optional(connection, "SELECT * FROM corvana_versions WHERE id=? AND project_id=?",
                                            version_from_row, version_id, project_id)));
  if (!version) return std::unexpected(api_error(404, "That version is not in this project."));
  return std::move(*version);
}

std::expected<std::vector<ProjectVersion>, ApiError> list_versions(DbConnection& connection,
                                                                   std::string_view project_id) {
  return or_database_failure(query_rows(connection,
                            "SELECT * FROM corvana_versions WHERE project_id=? ORDER BY created_at DESC, id DESC",
                            version_from_row, project_id));
}

std::expected<std::vector<Contribution>, ApiError> list_contributions(DbConnection& connection,
                                                                      std::string_view project_id) {
  return or_database_failure(query_rows(connection,
                            "SELECT * FROM corvana_contributions WHERE project_id=? ORDER BY created_at DESC, id DESC",
                            contribution_from_row, project_id));
}

}  // namespace elvast::corvana
