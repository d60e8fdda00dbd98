/*
 * Turns a contribution's row into the JSON object that contribution_status then extends with what
 * git and the work folder show.
 */
#include "corvana/store/contribution_json.h"

#include "core/json.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/store_json.h"

namespace elvast::corvana {

// The folder's path is derived from the root and the id, and its presence is looked up on disk at
// each call, so the same row can give different answers. "captured" compares commits: right after
// the start base and tip are both A and it is false; once a capture moves the tip to B it is true.
Json contribution_json(const std::filesystem::path& root, const Contribution& contribution) {
  const auto folder = contribution_folder_path(root, contribution.id);
  return Json{{"id", contribution.id},
              {"projectId", contribution.project_id},
              {"title", contribution.title},
              {"actor", Json{{"kind", contribution.actor_kind}, {"name", contribution.actor_name}}},
              {"base", contribution.base_sha},
              {"tip", contribution.tip_sha},
              {"captured", contribution.tip_sha != contribution.base_sha},
              {"captures", contribution.captures},
              {"state", contribution.state},
              {"outcome", optional_json(contribution.outcome)},
              {"resultCommit", optional_json(contribution.result_sha)},
              {"pendingMerge", optional_json(contribution.pending_merge_sha)},
              {"conflicts", contribution.conflicts},
              {"folder", folder.string()},
              {"folderPresent", is_folder(folder)},
              {"decisionReason", optional_json(contribution.decision_reason)},
              {"createdAt", contribution.created_at},
              {"updatedAt", contribution.updated_at},
              {"decidedAt", optional_json(contribution.decided_at)}};
}

}  // namespace elvast::corvana
