#pragma once
// The releases table as far as the repository store needs it: created when
// the store opens, counted before a project is deleted, and read when a
// revision is named "release:<id>". The release records themselves, their
// creation and their reading into typed records belong to the releases code,
// which builds on these.
#include <expected>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"
#include "db/db_connection.h"

namespace elvast::corvana {

class CorvanaStore;

// corvana_releases with its indexes and the triggers that make it
// append-only; every statement IF NOT EXISTS. Its project_id references
// corvana_projects without a cascade, so a project with releases cannot be
// deleted.
DbResult<void> create_releases_table(DbConnection& connection);

// The record of a release of the project, checked against its stored
// fingerprint and its own id and project: 404 "That release is not in this
// project.", 409 when the record changed outside Elvast, is damaged or names
// another release or project. Takes the connection lock itself.
std::expected<nlohmann::json, ApiError> read_release(CorvanaStore& store, std::string_view project_id,
                                                     std::string_view release_id);

}  // namespace elvast::corvana
