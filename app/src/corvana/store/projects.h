#pragma once
// The projects of the Corvana store: the overview that opens the Corvana
// window, one project's detail (the answer of most writes), creating a
// project with its bare repository and first empty commit, changing its
// settings under the revision check, and deleting a project without
// releases.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"
#include "db/db_connection.h"

namespace elvast::corvana {

class CorvanaStore;

inline constexpr std::int64_t kMaxProjects = 50;
inline constexpr int kDetailEvents = 40;

// {projects, engine, limits, person, root}; most recently changed first.
std::expected<nlohmann::json, ApiError> list_projects(CorvanaStore& store);
// The project object with its versions, contributions, newest events and
// the engine status.
std::expected<nlohmann::json, ApiError> read_project_detail(CorvanaStore& store, std::string_view project_id);
// Body keys: name (required), kind, entry, description.
std::expected<nlohmann::json, ApiError> create_project(CorvanaStore& store, const nlohmann::json& body);
// Body keys: revision (required), kind, entry, description (text only: 400
// "Write the description as text." for any other value).
std::expected<nlohmann::json, ApiError> update_project_settings(CorvanaStore& store, std::string_view project_id,
                                                                const nlohmann::json& body);
// Body: {"confirmDelete": true}. Removes the row (its versions and
// contributions go with it; its events stay), then its folders.
std::expected<void, ApiError> delete_project(CorvanaStore& store, std::string_view project_id,
                                             const nlohmann::json& body);

std::expected<std::int64_t, ApiError> count_projects(DbConnection& connection);
// The id of a project of that name ignoring ASCII case, or none.
std::expected<std::optional<std::string>, ApiError> find_project_by_name(DbConnection& connection,
                                                                         std::string_view name);

}  // namespace elvast::corvana
