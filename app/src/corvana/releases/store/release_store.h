#pragma once
// Reading the releases of a project from corvana_releases. Every row goes
// through the fingerprint-checked reader; a damaged or altered row is never
// skipped or repaired, so every read of it answers 409 until it agrees again.
// Each operation holds the connection lock only for its statement.
#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include "core/api_error.h"
#include "core/json.h"
#include "corvana/releases/records/release_record.h"
#include "db/db_connection.h"

namespace elvast::corvana {

class CorvanaStore;

// {"releases": [...]} oldest first, as JSON values; 404 for a missing
// project; the first unreadable row's answer stops the listing.
std::expected<Json, ApiError> list_releases(CorvanaStore& store, std::string_view project_id);

// The release when it is about to be served or handed on: readable, its
// source commit still in the repository and every file of its artifact
// stored intact.
std::expected<Release, ApiError> read_checked_release(CorvanaStore& store, std::string_view project_id,
                                                      std::string_view release_id);

struct ReleaseTotals {
  std::int64_t count = 0;
  std::int64_t bytes = 0;  // of the record texts as stored
};
// Over every project of the store. The caller holds the connection.
std::expected<ReleaseTotals, ApiError> release_storage_totals(DbConnection& connection);
// How many releases own the data branch. The caller holds the connection.
std::expected<std::int64_t, ApiError> count_releases_of_data_branch(DbConnection& connection,
                                                                    std::string_view branch_id);

}  // namespace elvast::corvana
