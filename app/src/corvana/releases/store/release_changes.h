#pragma once
// What a release changed against the releases it was built from: for each
// parent the comparison of the two source commits and the files of the
// artifact added, modified or deleted; for a release built from scratch,
// every file of its source commit as added to an empty tree.
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::corvana {

class CorvanaStore;

// {releaseId, sourceRevision, parents, initialSourceChanges, manifest}.
// Blocking: runs git. Nothing partial is answered when a step fails.
std::expected<Json, ApiError> release_changes(CorvanaStore& store, std::string_view project_id,
                                              std::string_view release_id);

}  // namespace elvast::corvana
