#pragma once
// How a project is shown: its stored fields with the title of its kind, the
// result file in force and how it is viewed, the accepted version, the
// commit of its main line and two counts.
#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"
#include "corvana/store/corvana_rows.h"
#include "db/db_connection.h"

namespace elvast::corvana {

class CorvanaStore;

struct ProjectKind {
  std::string_view kind;
  std::string_view title;
  std::optional<std::string_view> default_entry;
};

// The row of the exact kind text, or none for a kind outside the six.
const ProjectKind* find_project_kind(std::string_view kind);

// The project object; the caller holds the connection lock and passes the
// connection. Reads at most one version and two counts and, with git, the
// commit of refs/heads/main (git trouble shows as a null `main`).
std::expected<nlohmann::json, ApiError> project_json(const CorvanaStore& store, DbConnection& connection,
                                                     const Project& project);

// One version as a project detail lists it.
nlohmann::json version_entry_json(const Project& project, const ProjectVersion& version);

}  // namespace elvast::corvana
