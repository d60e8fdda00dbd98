/*
 * Accept and refresh take the same path: check the body, begin a project change that takes the
 * locks and compares the revision, refuse a contribution that is decided or still has conflicts,
 * merge through git, write the rows and an event, bump the project revision, release the
 * connection and build the answer. Accept merges a tip onto the accepted commit and works on
 * commits and rows. Refresh merges the other way and also swaps the contribution's folder, so it
 * inspects that folder before any file is replaced: renames on disk do not roll back with the
 * database.
 */
#include "corvana/store/merges.h"

#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/store_failures.h"
#include "core/json.h"
#include "core/json_writer.h"
#include "core/timestamp.h"
#include "core/text.h"
#include "core/try.h"
#include "core/uuid.h"
#include "corvana/fields/project_fields.h"
#include "corvana/git/git_folders.h"
#include "corvana/git/git_merges.h"
#include "corvana/git/git_objects.h"
#include "corvana/store/contributions.h"
#include "corvana/store/corvana_events.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/project_change.h"
#include "corvana/store/projects.h"
#include "corvana/store/request_body.h"
#include "corvana/store/store_json.h"
#include "corvana/store/versions.h"
#include "db/db_failure.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;

// How accept folds the tip in: the outcome and the commit that results.
struct Folding {
  // Views one of two string literals, "fast-forward" or "merged", so it stays valid however long
  // the struct is kept; text built at run time must not be put here.
  std::string_view outcome;
  // The contribution's own tip after a fast-forward, otherwise the new merge commit. Either way it
  // is the commit the recorded version points to.
  std::string result;
};

// Decides between the two outcomes without moving the accepted line: a merge only yields a commit
// for commit_acceptance to install later. A conflict therefore returns 409 with the accepted line
// where it was.
std::expected<Folding, ApiError> fold_into_accepted(const CorvanaStore& store, const GitEngine& engine,
                                                    const fs::path& repository, std::string_view accepted,
                                                    const Contribution& contribution) {
  // With the accepted line at A and the contribution at A-B-C, A is an ancestor of C, so C becomes
  // the result as it is. Had another accept moved the line to D, which C does not contain, the
  // merge below would run instead.
  if (is_ancestor(engine, repository, accepted, contribution.tip_sha)) {
    return Folding{"fast-forward", contribution.tip_sha};
  }
  auto merged = TRY(merge_trees(engine, repository, accepted, contribution.tip_sha));
  if (!merged.conflicts.empty()) {
    return std::unexpected(api_error(
        409, fmt::format("Another contribution was accepted since this one started, and they change the same places: "
                         "{}. Bring the accepted version into this contribution, resolve, capture, then accept. "
                         "Nothing was changed.",
                         fmt::join(merged.conflicts, ", "))));
  }
  // The merge commit is authored by the store's default actor, who accepts, while a refresh uses
  // the contribution's actor.
  const auto& person = store.default_actor();
  // The accepted commit comes first among the parents, so following first parents from the result
  // stays on the accepted line. The tip as second parent keeps the contribution's own commits
  // reachable.
  auto commit = TRY(commit_tree(engine, repository, merged.tree, {std::string(accepted), contribution.tip_sha},
                                "Accept " + contribution.title + " onto the accepted version",
                                GitAuthor{person.name, actor_author_email(person)}));
  return Folding{"merged", std::move(commit)};
}

// Everything the accept writes, inside its transaction.
std::expected<void, ApiError> write_acceptance(CorvanaStore& store, DbConnection& connection, const GitEngine& engine,
                                               const Project& project, const Contribution& contribution,
                                               const Folding& folding, std::string_view accepted,
                                               const std::optional<std::string>& label, std::string_view summary) {
  // The version is recorded first because the project row and the event below both need its id.
  auto version = TRY(record_version(store, connection, engine, project.id, folding.result, label, summary,
                                    contribution.id, store.default_actor()));
  TRY(or_database_failure(
      connection.execute("UPDATE corvana_projects SET accepted_version_id=? WHERE id=?", version.id, project.id)));
  // One timestamp serves both columns, so updated_at and decided_at are equal for a contribution
  // that was just accepted.
  const std::string now = now_timestamp();
  TRY(or_database_failure(connection.execute(
      "UPDATE corvana_contributions SET state='accepted', outcome=?, result_sha=?, updated_at=?, decided_at=? "
      "WHERE id=?",
      folding.outcome, folding.result, now, now, contribution.id)));
  // From here on a caller who still holds the old revision is refused by begin_project_change and
  // has to read the project again.
  TRY(bump_project_revision(connection, project.id));
  // The event keeps both ends of the move: "from" is the accepted commit before the accept,
  // "commit" the one after it.
  return append_project_event(connection, project.id, "contribution.accepted", store.default_actor(),
                              Json{{"contributionId", contribution.id},
                                   {"title", contribution.title},
                                   {"outcome", folding.outcome},
                                   {"commit", folding.result},
                                   {"versionId", version.id},
                                   {"label", optional_json(version.label)},
                                   {"from", accepted}});
}

// A rename moves the whole folder in one step instead of copying files, but it works only within
// one file system. That is why staging/ and recovery/ lie under the store's root. The error_code
// form reports failure as a value, so callers can move things back.
std::expected<void, ApiError> move_folder(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return std::unexpected(file_failure(error.message()));
  return {};
}

// Does not follow links, so a link whose target is gone still counts as something in the way and
// goes through the recovery path.
bool anything_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Puts the staged files in the contribution folder's place. The old folder
// is moved to recovery/ and checked there against the tip, so a file written
// into it meanwhile is never lost: the folder is then put back. Gives the
// recovery folder, or none when there was no folder to replace.
std::expected<std::optional<fs::path>, ApiError> replace_folder(const CorvanaStore& store, const GitEngine& engine,
                                                                const fs::path& repository, const fs::path& staging,
                                                                const fs::path& folder, const Contribution& contribution) {
  // With nothing to keep, the staged files move straight in, and the empty result becomes a null
  // previousFolder in the answer.
  if (!anything_at(folder)) {
    TRY(move_folder(staging, folder));
    return std::nullopt;
  }
  std::error_code error;
  fs::create_directories(store.root() / "recovery", error);
  if (error) return std::unexpected(file_failure(error.message()));
  // The fresh uuid gives each refresh of the same contribution its own recovery folder, so an
  // earlier one is not in the way of the rename.
  const auto recovery = store.root() / "recovery" / (contribution.id + "-" + new_uuid_string());
  TRY(move_folder(folder, recovery));
  // check_folder_before_refresh looked at the folder before the merge and the checkout, and a file
  // may have been saved since. Checking again after the move closes that gap, because a program
  // that opens files by the folder's path no longer reaches the moved copy.
  auto matches = folder_matches_commit(engine, repository, recovery, contribution.tip_sha);
  // A check that fails is treated like a difference: unless the match is proved, the old folder
  // goes back and the staged files are not used.
  if (!matches || !*matches) {
    TRY(move_folder(recovery, folder));
    return std::unexpected(api_error(409,
                                     "The folder changed while the accepted version was being prepared. Its files are "
                                     "preserved; review them and try again."));
  }
  // If the staged files cannot be put in place, the old folder returns to its path first, and the
  // caller gets the error of the failed placement.
  if (auto placed = move_folder(staging, folder); !placed) {
    TRY(move_folder(recovery, folder));
    return std::unexpected(placed.error());
  }
  return recovery;
}

// The folder checks of a refresh: nothing ignored that the replacement
// would drop, nothing uncaptured that it would overwrite.
std::expected<void, ApiError> check_folder_before_refresh(const GitEngine& engine, const fs::path& repository,
                                                          const fs::path& folder, const Contribution& contribution) {
  std::error_code error;
  // A missing folder passes, as there is nothing in it to lose. Whatever else may sit at the path
  // is still compared with the tip by replace_folder after its move.
  if (!fs::is_directory(fs::symlink_status(folder, error))) return {};
  // Ignored files need a question of their own: git does not stage them, so they would not show up
  // as a difference between the trees below.
  if (TRY(has_ignored_files(engine, repository, folder, contribution.tip_sha))) {
    return std::unexpected(api_error(409,
                                     "The folder contains ignored files. Move those files aside before bringing in the "
                                     "accepted version; nothing has changed."));
  }
  auto snapshot = TRY(snapshot_folder(engine, repository, folder, contribution.tip_sha));
  // Git names a tree by its content, so equal ids mean that the folder, as it would be captured
  // now, holds just what the tip holds. One edited byte gives another id and the 409.
  if (snapshot.tree != TRY(resolve_tree(engine, repository, contribution.tip_sha))) {
    return std::unexpected(
        api_error(409, "The folder has changes that are not captured yet. Capture them first, so nothing is lost."));
  }
  // What no capture stores would leave the folder with the old files.
  if (!snapshot.left_out.empty()) {
    std::vector<std::string> paths;
    // File names on disk can hold bytes that are not valid UTF-8, so each path is converted before
    // it goes into the message.
    for (const auto& left : snapshot.left_out) paths.push_back(to_valid_utf8(left.path));
    return std::unexpected(api_error(409, fmt::format("The folder holds what no capture stores: {}. Move it aside "
                                                      "before bringing in the accepted version; nothing has changed.",
                                                      fmt::join(paths, ", "))));
  }
  return {};
}

// A clean refresh: the contribution's line moves on by a merge commit of the
// contribution's own author, and its base becomes the accepted commit.
std::expected<void, ApiError> record_refresh(const CorvanaStore& store, DbConnection& connection,
                                             const GitEngine& engine, const fs::path& repository,
                                             const Contribution& contribution, std::string_view tree,
                                             std::string_view accepted, const Json& previous_folder) {
  const CorvanaActor author{contribution.actor_kind, contribution.actor_name};
  // The old tip is the first parent, the reverse of an accept, so the contribution's line
  // continues through its own commits. The accepted commit as second parent makes it an ancestor
  // of the new tip: if the accepted line has not moved again, the next accept is a fast-forward.
  auto commit = TRY(commit_tree(engine, repository, tree, {contribution.tip_sha, std::string(accepted)},
                                "Bring the accepted version into " + contribution.title,
                                GitAuthor{author.name, actor_author_email(author)}));
  // Hands over the old tip along with the new commit, so the contribution's ref is moved from a
  // known value to the next.
  TRY(update_ref(engine, repository, "refs/contributions/" + contribution.id, commit, contribution.tip_sha));
  // The merge commit counts as one more capture. The tip and base move together: from tip C and
  // base A, with D accepted, the row goes to tip M and base D.
  TRY(or_database_failure(connection.execute(
      "UPDATE corvana_contributions SET tip_sha=?, base_sha=?, captures=captures+1, updated_at=? WHERE id=?", commit,
      accepted, now_timestamp(), contribution.id)));
  return append_project_event(connection, contribution.project_id, "contribution.refreshed", store.default_actor(),
                              Json{{"contributionId", contribution.id},
                                   {"commit", commit},
                                   {"accepted", accepted},
                                   {"previousFolder", previous_folder}});
}

}  // namespace

std::expected<bool, ApiError> folder_matches_commit(const GitEngine& engine, const fs::path& repository,
                                                    const fs::path& folder, std::string_view commit) {
  // Compares trees first and asks about ignored files only when the trees agree and nothing was
  // left out. A failure in git comes back as an error and not as false, so callers have to handle
  // the two apart.
  auto snapshot = TRY(snapshot_folder(engine, repository, folder, commit));
  if (snapshot.tree != TRY(resolve_tree(engine, repository, commit)) || !snapshot.left_out.empty()) return false;
  return !TRY(has_ignored_files(engine, repository, folder, commit));
}

std::expected<Json, ApiError> accept_contribution(CorvanaStore& store, std::string_view project_id,
                                                  std::string_view contribution_id, const Json& body) {
  TRY(check_body_keys(body, {"revision", "label", "summary"}));
  const auto revision = TRY(require_body_revision(body));
  auto label = TRY(parse_version_label(body_member(body, "label")));
  const std::string summary = body_text(body, "summary", 2000);
  const GitEngine& engine = TRY(require_git_engine(store));

  // From here the change holds both locks, and each early return below releases them when it goes
  // out of scope.
  auto change = TRY(begin_project_change(store, project_id, revision));
  auto& connection = change.connection();
  const Project& project = change.project();
  auto contribution = TRY(read_contribution(connection, contribution_id, project.id));
  if (contribution.state != "open") return std::unexpected(api_error(409, "This contribution was already decided."));
  // A tip equal to the base means the contribution has no commit of its own, so there is nothing
  // to fold in.
  if (contribution.tip_sha == contribution.base_sha) {
    return std::unexpected(api_error(409, "Nothing has been captured in this contribution yet."));
  }
  // Conflicts stay on the row after a refresh that could not merge cleanly. Until they are
  // cleared, the tip lacks the resolution and must not be accepted.
  if (!contribution.conflicts.empty()) {
    return std::unexpected(api_error(409, "This contribution has unresolved conflicts. Resolve and capture them first."));
  }
  const auto repository = project_repository_path(store.root(), project.id);
  auto accepted = TRY(accepted_commit(engine, repository));
  auto folding = TRY(fold_into_accepted(store, engine, repository, accepted, contribution));
  // The rows are written by the callback, which commit_acceptance receives together with the old
  // and the new commit of the accepted line. The lambda captures by reference, so it may run only
  // during this call.
  TRY(commit_acceptance(connection, engine, repository, accepted, folding.result, [&] {
    return write_acceptance(store, connection, engine, project, contribution, folding, accepted, label, summary);
  }));
  // The connection must not be used after this. The repository lock stays with the change, so the
  // detail read next shows this accept and no later change.
  change.release_connection();
  auto detail = TRY(read_project_detail(store, project_id));
  detail["outcome"] = folding.outcome;
  return detail;
}

std::expected<Json, ApiError> refresh_contribution(CorvanaStore& store, std::string_view project_id,
                                                   std::string_view contribution_id, const Json& body) {
  TRY(check_body_keys(body, {"revision"}));
  const auto revision = TRY(require_body_revision(body));
  const GitEngine& engine = TRY(require_git_engine(store));

  auto change = TRY(begin_project_change(store, project_id, revision));
  auto& connection = change.connection();
  const Project& project = change.project();
  auto contribution = TRY(read_contribution(connection, contribution_id, project.id));
  if (contribution.state != "open") return std::unexpected(api_error(409, "This contribution was decided."));
  if (!contribution.conflicts.empty()) {
    return std::unexpected(api_error(409, "Resolve the conflicts in the folder and capture them first."));
  }
  const auto repository = project_repository_path(store.root(), project.id);
  auto accepted = TRY(accepted_commit(engine, repository));
  // If the tip already contains the accepted commit, a merge would add nothing. This also refuses
  // a second refresh after a clean one, until another contribution is accepted.
  if (is_ancestor(engine, repository, accepted, contribution.tip_sha)) {
    return std::unexpected(api_error(409, "This contribution already includes the accepted version."));
  }
  const auto folder = contribution_folder_path(store.root(), contribution.id);
  TRY(check_folder_before_refresh(engine, repository, folder, contribution));

  // The contribution's side comes first here, the accepted side second, matching the parent order
  // in record_refresh. The tree is used even when there are conflicts, so that they can be
  // resolved in the folder.
  auto merged = TRY(merge_trees(engine, repository, contribution.tip_sha, accepted));
  // The merged files are written in full to a fresh staging folder first. A checkout that fails
  // halfway leaves the contribution's folder untouched.
  const auto staging = store.root() / "staging" / new_uuid_string();
  TRY(checkout_tree(engine, repository, merged.tree, staging));
  auto previous = TRY(replace_folder(store, engine, repository, staging, folder, contribution));
  const Json previous_json = previous ? Json(previous->string()) : Json(nullptr);
  if (merged.conflicts.empty()) {
    TRY(record_refresh(store, connection, engine, repository, contribution, merged.tree, accepted, previous_json));
  } else {
    // With conflicts the tip and base stay as they are, and no commit is made. The row remembers
    // the accepted commit as the pending merge and lists the conflicts, which block both accept
    // and another refresh.
    TRY(or_database_failure(connection.execute(
        "UPDATE corvana_contributions SET pending_merge_sha=?, conflicts=?, updated_at=? WHERE id=?", accepted,
        write_json(Json(merged.conflicts)).value_or("[]"), now_timestamp(), contribution.id)));
    TRY(append_project_event(connection, project.id, "contribution.conflicted", store.default_actor(),
                             Json{{"contributionId", contribution.id},
                                  {"accepted", accepted},
                                  {"conflicts", merged.conflicts},
                                  {"previousFolder", previous_json}}));
  }
  TRY(bump_project_revision(connection, project.id));
  change.release_connection();
  auto status = TRY(contribution_status(store, project_id, contribution_id));
  status["previousFolder"] = previous_json;
  return status;
}

}  // namespace elvast::corvana
