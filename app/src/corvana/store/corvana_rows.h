#pragma once
// The rows of corvana_projects, corvana_versions and corvana_contributions
// as records, with their lookups and lists. Every function takes the
// connection the caller holds (under the store's connection lock); nothing
// here locks.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "db/db_connection.h"
#include "db/db_row.h"

namespace elvast::corvana {

struct Project {
  std::string id;
  std::string name;
  std::string description;
  std::string kind;
  std::optional<std::string> entry;  // the result file the person chose
  std::int64_t revision = 0;         // grows by one with every change
  std::optional<std::string> accepted_version_id;
  std::string created_at;
  std::string updated_at;
};

struct ProjectVersion {
  std::string id;
  std::string project_id;
  std::optional<std::string> label;
  std::string commit_sha;
  std::optional<std::string> contribution_id;
  std::string summary;
  std::string recorded_by;  // "<kind>:<name>"
  std::string created_at;
};

struct Contribution {
  std::string id;  // also its work folder's name and its ref's last part
  std::string project_id;
  std::string title;
  std::string actor_kind;
  std::string actor_name;
  std::string base_sha;
  std::string tip_sha;
  std::string state;  // "open", "accepted" or "rejected"
  std::optional<std::string> outcome;  // "fast-forward" or "merged"
  std::optional<std::string> result_sha;
  std::optional<std::string> pending_merge_sha;  // the accepted commit a conflicted refresh brought in
  std::vector<std::string> conflicts;
  std::int64_t captures = 0;
  std::optional<std::string> decision_reason;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> decided_at;
};

// Columns are taken by name; a NULL where none is allowed, or a value of the
// wrong type, is a database failure. A conflicts text that is not a JSON
// array of strings reads as no conflicts.
DbResult<Project> project_from_row(const DbRow& row);
DbResult<ProjectVersion> version_from_row(const DbRow& row);
DbResult<Contribution> contribution_from_row(const DbRow& row);

// 404 "That project is not on this computer." when there is no such row.
std::expected<Project, ApiError> read_project(DbConnection& connection, std::string_view project_id);
// 404 "That contribution is not in this project." also for a contribution
// of another project.
std::expected<Contribution, ApiError> read_contribution(DbConnection& connection, std::string_view contribution_id,
                                                        std::string_view project_id);
// 404 "That version is not in this project." also for a version of another
// project.
std::expected<ProjectVersion, ApiError> read_project_version(DbConnection& connection, std::string_view version_id,
                                                             std::string_view project_id);
// Newest first (by creation time, then id, both descending).
std::expected<std::vector<ProjectVersion>, ApiError> list_versions(DbConnection& connection,
                                                                   std::string_view project_id);
std::expected<std::vector<Contribution>, ApiError> list_contributions(DbConnection& connection,
                                                                      std::string_view project_id);

}  // namespace elvast::corvana
