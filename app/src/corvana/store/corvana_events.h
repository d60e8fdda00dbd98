#pragma once
// The project event log and the project revision: every change of a project
// adds one to its revision and appends its event after its rows. Both take
// the connection the caller holds.
#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"
#include "corvana/store/corvana_actor.h"
#include "db/db_connection.h"
#include "db/db_row.h"

namespace elvast::corvana {

// Appends one event: the actor as "<kind>:<name>", the data as compact JSON
// with its keys in ascending order, the time now.
std::expected<void, ApiError> append_project_event(DbConnection& connection, std::string_view project_id,
                                                   std::string_view kind, const CorvanaActor& actor,
                                                   const nlohmann::json& data);

// revision + 1 and updated_at now; an id with no row changes nothing and is
// no failure.
std::expected<void, ApiError> bump_project_revision(DbConnection& connection, std::string_view project_id);

// {seq, kind, actor, data (null when it is not JSON), at} of a row of
// "SELECT seq,kind,actor,data,created_at FROM corvana_events ...".
DbResult<nlohmann::json> project_event_json(const DbRow& row);

// The newest events of the project, newest first.
std::expected<nlohmann::json, ApiError> newest_project_events(DbConnection& connection, std::string_view project_id,
                                                              int limit);

}  // namespace elvast::corvana
