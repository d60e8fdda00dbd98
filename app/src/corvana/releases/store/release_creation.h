#pragma once
// Registering a new immutable release: the last step of a delivery job.
// The request is checked in a fixed order; nothing is written before every
// check passed. The repository lock and then the storage lock file are held
// from the first check that touches the store to the end, so the totals and
// ownership read are still true when the row is inserted.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/app_branch.h"
#include "corvana/releases/records/release_record.h"

namespace elvast::corvana {

class CorvanaStore;

inline constexpr std::size_t kMaxReleaseParents = 8;
inline constexpr std::int64_t kMaxStoredReleases = 1024;
inline constexpr std::int64_t kMaxReleaseMetadataBytes = 67108864;

// Reads an application data branch of a project from its Memory. The Memory
// application service provides it; without one, releases cannot own data.
using DataBranchReader =
    std::function<std::expected<Branch, ApiError>(CorvanaStore&, std::string_view project_id, std::string_view branch_id)>;

struct ReleaseRequest {
  std::string name;  // as sent; trimmed here
  std::vector<std::string> parent_release_ids;
  std::string source_revision;
  Artifact artifact;
  std::string entry;
  std::vector<Check> checks;
  std::optional<std::string> data_branch_id;
};

// The new release, or the first refusal. Blocking: runs git and the database
// on the calling thread.
std::expected<Release, ApiError> create_release(CorvanaStore& store, std::string_view project_id,
                                                ReleaseRequest request, const DataBranchReader& read_branch);

}  // namespace elvast::corvana
