/*
 * Starts contributions, reports their status, and rejects or reopens them. A change runs inside a
 * project change that updates the row, raises the project's revision and appends an event; the
 * connection is then released and the answer comes from contribution_status. The status copies the
 * rows under a short lock and works out the rest from git and the folder at each call, so
 * uncaptured edits and the relation to the accepted commit are not stored anywhere.
 */
#include "corvana/store/contributions.h"

#include "core/json.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "corvana/git/git_folders.h"
#include "corvana/git/git_history.h"
#include "corvana/git/git_merges.h"
#include "corvana/git/git_objects.h"
#include "corvana/store/contribution_json.h"
#include "corvana/store/corvana_events.h"
#include "corvana/store/corvana_rows.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/project_change.h"
#include "corvana/store/project_reading.h"
#include "corvana/store/request_body.h"
#include "db/db_failure.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;

// Snapshots the folder against the tip without capturing it. A missing folder gives empty lists
// and a count of 0, the same as an unchanged one, so folderPresent is what tells the two apart.
std::expected<Json, ApiError> uncaptured_json(const GitEngine& engine, const fs::path& repository,
                                              const fs::path& folder, const Contribution& contribution) {
  Json changed = Json::array();
  Json left_out = Json::array();
  const bool present = is_folder(folder);
  if (present) {
    auto snapshot = TRY(snapshot_folder(engine, repository, folder, contribution.tip_sha));
    auto tip_tree = TRY(resolve_tree(engine, repository, contribution.tip_sha));
    // A tree's id follows from its contents, so equal ids mean there is nothing to list and the
    // comparison can be skipped.
    if (snapshot.tree != tip_tree) {
      for (const auto& file : TRY(list_changed_files(engine, repository, tip_tree, snapshot.tree))) {
        changed.push_back(changed_file_json(file));
      }
    }
    for (const auto& left : snapshot.left_out) {
      // A file name can be any bytes, and the JSON library throws when it has to write out a
      // string that is not valid UTF-8.
      left_out.push_back(Json{{"path", to_valid_utf8(left.path)}, {"reason", left_out_reason_text(left.reason)}});
    }
  }
  // Taken before the list is moved into the answer. Left-out files are not part of the count.
  const auto count = changed.size();
  return Json{{"folderPresent", present}, {"changed", std::move(changed)}, {"count", count},
              {"leftOut", std::move(left_out)}};
}

// How the tip stands to the accepted commit, as {accepted, relation, conflicts}.
std::expected<Json, ApiError> against_json(const GitEngine& engine, const fs::path& repository,
                                           const Contribution& contribution) {
  // If main does not resolve, the accepted commit is shown as an empty string and is no error at
  // this point.
  const std::string accepted = resolve_commit(engine, repository, "refs/heads/main").value_or("");
  auto answer = [&](std::string_view relation, std::vector<std::string> conflicts) {
    return Json{{"accepted", accepted}, {"relation", relation}, {"conflicts", std::move(conflicts)}};
  };
  // The order of these tests decides the answer. A decided contribution reports its state as the
  // relation, and the trial merge, the costliest step, runs only when nothing simpler settles it.
  if (contribution.state != "open") return answer(contribution.state, {});
  // "conflicted" means a merge already brought into the contribution left these paths to resolve;
  // "conflicts" further down means that merging now would clash.
  if (!contribution.conflicts.empty()) return answer("conflicted", contribution.conflicts);
  // Must come before the ancestor test: git counts a commit as its own ancestor, so a contribution
  // just started from the accepted commit would otherwise pass for a fast-forward.
  if (contribution.tip_sha == contribution.base_sha) return answer("nothing-captured", {});
  // The tip already contains the accepted commit, so main could simply move up to it.
  if (is_ancestor(engine, repository, accepted, contribution.tip_sha)) return answer("fast-forward", {});
  // Only the list of conflicts is used; the merge is tried to see whether it would work.
  auto merged = TRY(merge_trees(engine, repository, accepted, contribution.tip_sha));
  if (!merged.conflicts.empty()) return answer("conflicts", std::move(merged.conflicts));
  return answer("mergeable", {});
}

// Lists captured work only, from base to tip; edits still in the folder are reported by
// uncaptured_json.
std::expected<Json, ApiError> changes_json(const GitEngine& engine, const fs::path& repository,
                                           const Contribution& contribution) {
  Json changes = Json::array();
  for (const auto& file : TRY(list_changed_files(engine, repository, contribution.base_sha, contribution.tip_sha))) {
    // A missing line count becomes null, not 0, so "not known" cannot be mistaken for "no lines
    // changed".
    changes.push_back(Json{{"path", file.path},
                           {"status", file.status},
                           {"additions", file.additions ? Json(*file.additions) : Json(nullptr)},
                           {"deletions", file.deletions ? Json(*file.deletions) : Json(nullptr)}});
  }
  return changes;
}

// The decision changes of reject and reopen: under both locks, the row's
// update, the revision and the event; then the status.
template <class Change>
std::expected<Json, ApiError> decide(CorvanaStore& store, std::string_view project_id,
                                     std::string_view contribution_id, std::int64_t revision, Change&& change) {
  // The callback checks the state and writes the row, the revision and the event while the project
  // change is held. If it fails, its error is returned at once and no status is built.
  auto project_change = TRY(begin_project_change(store, project_id, revision));
  auto contribution =
      TRY(read_contribution(project_change.connection(), contribution_id, project_change.project().id));
  TRY(change(project_change.connection(), project_change.project(), contribution));
  project_change.release_connection();
  return contribution_status(store, project_id, contribution_id);
}

}  // namespace

std::expected<Json, ApiError> start_contribution(CorvanaStore& store, std::string_view project_id, const Json& body) {
  TRY(check_body_keys(body, {"title", "actor", "base", "revision"}));
  const std::string title = body_text(body, "title", 120);
  if (title.empty()) return std::unexpected(api_error(400, "Give the contribution a short title: what it sets out to do."));
  auto actor = TRY(parse_actor(store.default_actor(), body));
  const Json* base_value = body_member(body, "base");
  // A missing base, or one that is not a string, means the accepted version.
  const std::string reference = base_value && base_value->is_string() ? base_value->get<std::string>() : "accepted";
  // The reference is turned into a commit id once, and the tree, the ref, the row and the event
  // all use that id, even if the name should point elsewhere a moment later.
  auto base = TRY(resolve_revision(store, project_id, reference));
  const GitEngine& engine = TRY(require_git_engine(store));

  // Made before anything is stored, because the folder, the ref, the row and the event are all
  // named by it.
  const std::string id = new_uuid_string();
  {
    auto change = TRY(begin_project_change(store, project_id, body_revision(body)));
    auto& connection = change.connection();
    const Project& project = change.project();
    const auto repository = project_repository_path(store.root(), project.id);
    auto tree = TRY(resolve_tree(engine, repository, base));
    // Folder and ref are made before the row, so a failure in either returns without a row that
    // points at something missing.
    TRY(checkout_tree(engine, repository, tree, contribution_folder_path(store.root(), id)));
    // There is no earlier value to name for a new ref; a capture passes the old tip in this place.
    TRY(update_ref(engine, repository, "refs/contributions/" + id, base, std::nullopt));
    const std::string now = now_timestamp();
    // Base and tip start out as the same commit, which is how the status knows that nothing has
    // been captured. Columns not listed take the table's defaults.
    TRY(or_database_failure(connection.execute(
        "INSERT INTO corvana_contributions(id,project_id,title,actor_kind,actor_name,base_sha,tip_sha,state,created_at,"
        "updated_at) VALUES(?,?,?,?,?,?,?,'open',?,?)",
        id, project.id, title, actor.kind, actor.name, base, base, now, now)));
    TRY(bump_project_revision(connection, project.id));
    TRY(append_project_event(connection, project.id, "contribution.started", actor,
                             Json{{"contributionId", id}, {"title", title}, {"base", base}}));
    change.release_connection();
    return contribution_status(store, project_id, id);
  }
}

std::expected<Json, ApiError> contribution_status(CorvanaStore& store, std::string_view project_id,
                                                  std::string_view contribution_id) {
  const GitEngine& engine = TRY(require_git_engine(store));
  Project project;
  Contribution contribution;
  {
    // The lock covers just the two row reads, so slow git work does not keep others from the
    // connection. Both rows come from the same hold and the revision fits the contribution, while
    // the folder and main are read afterwards and may already be newer.
    auto held = store.lock_connection();
    project = TRY(read_project(held.connection(), project_id));
    contribution = TRY(read_contribution(held.connection(), contribution_id, project.id));
  }
  const auto repository = project_repository_path(store.root(), project.id);
  const auto folder = contribution_folder_path(store.root(), contribution.id);
  Json status = contribution_json(store.root(), contribution);
  status["uncaptured"] = TRY(uncaptured_json(engine, repository, folder, contribution));
  status["against"] = TRY(against_json(engine, repository, contribution));
  status["projectRevision"] = project.revision;
  status["changes"] = TRY(changes_json(engine, repository, contribution));
  return status;
}

std::expected<Json, ApiError> reject_contribution(CorvanaStore& store, std::string_view project_id,
                                                  std::string_view contribution_id, const Json& body) {
  TRY(check_body_keys(body, {"reason", "revision"}));
  // A decision must name the revision it was based on, whereas starting or capturing may leave it
  // out.
  const auto revision = TRY(require_body_revision(body));
  const std::string reason = body_text(body, "reason", 500);
  return decide(store, project_id, contribution_id, revision,
                [&](DbConnection& connection, const Project& project,
                    const Contribution& contribution) -> std::expected<void, ApiError> {
                  if (contribution.state != "open") {
                    return std::unexpected(api_error(409, "This contribution was already decided."));
                  }
                  const std::string now = now_timestamp();
                  // An empty reason is stored as NULL, though the event below keeps the empty
                  // text. The folder, the ref, the tip and the conflicts are left alone, which is
                  // what lets reopen_contribution work by changing the row only.
                  TRY(or_database_failure(connection.execute(
                      "UPDATE corvana_contributions SET state='rejected', decision_reason=?, updated_at=?, "
                      "decided_at=? WHERE id=?",
                      reason.empty() ? std::nullopt : std::optional(reason), now, now, contribution.id)));
                  TRY(bump_project_revision(connection, project.id));
                  return append_project_event(connection, project.id, "contribution.rejected", store.default_actor(),
                                              Json{{"contributionId", contribution.id},
                                                   {"title", contribution.title},
                                                   {"reason", reason},
                                                   {"tip", contribution.tip_sha}});
                });
}

std::expected<Json, ApiError> reopen_contribution(CorvanaStore& store, std::string_view project_id,
                                                  std::string_view contribution_id, const Json& body) {
  TRY(check_body_keys(body, {"revision"}));
  const auto revision = TRY(require_body_revision(body));
  return decide(store, project_id, contribution_id, revision,
                [&](DbConnection& connection, const Project& project,
                    const Contribution& contribution) -> std::expected<void, ApiError> {
                  // An open contribution has nothing to reopen, and an accepted one stays decided.
                  if (contribution.state != "rejected") {
                    return std::unexpected(api_error(409, "Only a rejected contribution can be reopened."));
                  }
                  // Clears what the rejection wrote. Tip, base and any pending merge are still in
                  // the row, so work goes on from the last capture.
                  TRY(or_database_failure(connection.execute(
                      "UPDATE corvana_contributions SET state='open', decision_reason=NULL, decided_at=NULL, "
                      "updated_at=? WHERE id=?",
                      now_timestamp(), contribution.id)));
                  TRY(bump_project_revision(connection, project.id));
                  return append_project_event(connection, project.id, "contribution.reopened", store.default_actor(),
                                              Json{{"contributionId", contribution.id}, {"title", contribution.title}});
                });
}

}  // namespace elvast::corvana
