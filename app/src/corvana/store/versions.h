#pragma once
// Versions: named points of a project's history. A version pins one commit
// (at most one version per commit), may carry a label unique in its project,
// and has its own ref refs/versions/<id> that never moves. One version can
// be the accepted one: the project row names it and refs/heads/main points
// at its commit.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"
#include "corvana/git/git_engine.h"
#include "corvana/store/corvana_actor.h"
#include "corvana/store/corvana_rows.h"
#include "db/db_connection.h"

namespace elvast::corvana {

class CorvanaStore;

// The version of the commit: found (relabelled when another label is asked
// for) or recorded with its ref and its "version.recorded" event. The
// caller holds the repository lock and the connection lock.
std::expected<ProjectVersion, ApiError> record_version(CorvanaStore& store, DbConnection& connection,
                                                       const GitEngine& engine, std::string_view project_id,
                                                       std::string_view commit, const std::optional<std::string>& label,
                                                       std::string_view summary,
                                                       const std::optional<std::string>& contribution_id,
                                                       const CorvanaActor& actor);

// Sets (409 when another version of the project has it) or clears the label.
std::expected<void, ApiError> set_version_label(DbConnection& connection, const ProjectVersion& version,
                                                const std::optional<std::string>& label);

// Body keys: revision (required), at, label, summary, actor. The project
// detail with `version`, the recorded (or existing) version's id.
std::expected<nlohmann::json, ApiError> create_version(CorvanaStore& store, std::string_view project_id,
                                                       const nlohmann::json& body);
// Body keys: revision (required), label. The project detail.
std::expected<nlohmann::json, ApiError> label_version(CorvanaStore& store, std::string_view project_id,
                                                      std::string_view version_id, const nlohmann::json& body);
// Body keys: revision (required). The project detail with `moved`: "same",
// "forward", "back" or "sideways".
std::expected<nlohmann::json, ApiError> accept_version(CorvanaStore& store, std::string_view project_id,
                                                       std::string_view version_id, const nlohmann::json& body);

// The answer when a failed commit's move of refs/heads/main could not be
// undone either.
ApiError acceptance_rollback_error();

// Runs the database writes of an accept in one transaction and moves
// refs/heads/main from `from` to `to` inside it (unless they are equal); a
// failed commit moves the ref back. Used by both accepts.
std::expected<void, ApiError> commit_acceptance(DbConnection& connection, const GitEngine& engine,
                                                const std::filesystem::path& repository, std::string_view from,
                                                std::string_view to,
                                                const std::function<std::expected<void, ApiError>()>& writes);

}  // namespace elvast::corvana
