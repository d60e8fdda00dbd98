#pragma once
// The releases table: created when the store opens, and the one
// fingerprint-checked way a stored release record is read back (also when a
// revision is named "release:<id>"). Listing, creating and comparing
// releases belong to the releases code, which builds on these.
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "corvana/releases/records/release_record.h"
#include "db/db_connection.h"

namespace elvast::corvana {

class CorvanaStore;

// corvana_releases with its indexes and the triggers that make it
// append-only; every statement IF NOT EXISTS. Its project_id references
// corvana_projects without a cascade, so a project with releases cannot be
// deleted.
DbResult<void> create_releases_table(DbConnection& connection);

// The record of a stored text, checked against its fingerprint before it is
// read: 409 "The release record changed outside Elvast." when they differ
// (exactly, so a fingerprint in capitals differs too), 409 "The release
// record is damaged." when the text is no release record.
std::expected<Release, ApiError> parse_release_record(std::string_view text, std::string_view fingerprint);

// The record of a release of the project, parsed as above and checked
// against its own id and project: 404 "That release is not in this
// project.", 409 "The release identity changed outside Elvast.". Takes the
// connection lock itself.
std::expected<Release, ApiError> read_release(CorvanaStore& store, std::string_view project_id,
                                              std::string_view release_id);

}  // namespace elvast::corvana
