#pragma once
// Folding a copied data branch back into the branch it was copied from: the
// copy's baseline is the common ancestor, each record is compared three
// ways, and what cannot be decided is left to the person as a conflict.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::memory {

class MemoryStore;

struct ReconcileRequest {
  std::string project_id;
  std::string source_id;
  std::string target_id;
  std::optional<std::string> source_revision;
  std::optional<std::string> target_revision;
  bool apply = false;
  std::map<std::string, std::string> resolutions;  // record key -> "source" or "target"
};

// {applied, canApply, changes, conflicts, sourceBranchId, sourceRevision,
// targetBranchId, targetRevision}. A preview writes nothing; an apply with
// the reviewed revisions and every conflict resolved writes the merged
// records into both branches in one transaction.
std::expected<Json, ApiError> reconcile_app_branches(MemoryStore& store, const ReconcileRequest& request);

// JSON value equality that tells integers from numbers written with a
// fraction or exponent (1 and 1.0 differ), objects compared by key.
bool same_json_value(const Json& a, const Json& b);

}  // namespace elvast::memory
