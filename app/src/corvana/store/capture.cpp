/*
 * Turns a contribution's work folder into a commit and moves the contribution's ref and database
 * row on to it. capture_contribution checks the body first, then, inside one project change,
 * writes the requested files, snapshots the folder as a tree, refuses an unchanged or still
 * conflicted one, commits, and records the result with a new project revision and an event. The
 * file helpers touch only the folder, and nothing here undoes their writes when a later step
 * refuses, so the next capture finds those files in place.
 */
#include "corvana/store/capture.h"

#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/store_failures.h"
#include "core/json.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "corvana/fields/project_fields.h"
#include "corvana/git/git_folders.h"
#include "corvana/git/git_objects.h"
#include "corvana/git/git_records.h"
#include "corvana/store/contributions.h"
#include "corvana/store/corvana_events.h"
#include "corvana/store/corvana_rows.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/project_change.h"
#include "corvana/store/request_body.h"
#include "corvana/store/store_json.h"
#include "db/db_failure.h"
#include "platform/no_follow_read.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;

// Replaces the whole file and creates missing parent folders. Binary mode keeps the bytes as sent,
// with no newline translation.
std::expected<void, ApiError> write_text_file(const fs::path& file, std::string_view text) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  if (error) return std::unexpected(file_failure(error.message()));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Buffered bytes may reach the disk only on closing, so the stream is closed before the last
  // check; a full disk could otherwise pass for success.
  if (out) out.close();
  if (!out) return std::unexpected(file_failure(std::error_code(errno, std::generic_category()).message()));
  return {};
}

// True when a part of the path below the folder is a link: a write or a
// removal through it could land outside the folder.
bool passes_through_link(const fs::path& folder, const fs::path& relative) {
  // The walk tests each prefix in turn: for "a/b/c" it looks at a, a/b and a/b/c below the folder,
  // so the file itself may not be a link either. The folder is the starting point and is not
  // tested.
  fs::path place = folder;
  for (const auto& part : relative) {
    place /= part;
    std::error_code error;
    // symlink_status describes the link itself, where status would follow it and report its
    // target.
    const auto status = fs::symlink_status(place, error);
    // Nothing can exist below a missing part, and write_text_file creates what is lacking as plain
    // folders.
    if (error || !fs::exists(status)) return false;
    if (fs::is_symlink(status)) return true;
  }
  return false;
}

// Writes or removes one file; the path of a file written.
std::expected<std::optional<std::string>, ApiError> apply_file_change(const fs::path& folder, const Json& entry) {
  // An entry that is no object, or whose path is missing or not a string, is treated as having the
  // empty path, so these cases need no errors of their own.
  const Json* path_value = entry.is_object() ? body_member(entry, "path") : nullptr;
  const std::string path = path_value && path_value->is_string() ? path_value->get<std::string>() : "";
  auto checked = TRY(check_relative_path(path));
  if (checked.empty()) return std::unexpected(api_error(400, "Each file needs a path."));
  // The parts are checked and none of them may be a link, so the file can
  // never lie outside the folder.
  if (passes_through_link(folder, checked)) {
    return std::unexpected(api_error(400, "Use a relative path inside the project."));
  }
  const fs::path file = folder / fs::path(checked);
  const Json* remove = body_member(entry, "remove");
  // Only a literal true removes. With "remove": false the entry counts as a write and must bring
  // its text.
  if (remove && remove->is_boolean() && remove->get<bool>()) {
    // Removing a file that is already gone is no error. A removal gives no path, as there is no
    // file to store despite the ignore rules.
    std::error_code ignored;
    fs::remove(file, ignored);
    return std::nullopt;
  }
  const Json* text = body_member(entry, "text");
  if (!text || !text->is_string()) return std::unexpected(api_error(400, "Each file needs its text."));
  const auto& bytes = text->get_ref<const std::string&>();
  // The limit counts bytes, not characters: 2097152 pass and 2097153 are a 413. It is tested
  // before the file is opened, so an oversized text leaves the old contents alone.
  if (bytes.size() > kCaptureFileBytes) {
    return std::unexpected(api_error(413, fmt::format("{} is too large to write this way.", checked)));
  }
  TRY(write_text_file(file, bytes));
  return checked;
}

// The request's own message wins. Otherwise a contribution titled "Menu" gives "Capture: Menu", or
// "Bring the accepted version into Menu" when the capture completes a merge.
std::string capture_message(std::string_view message, const Contribution& contribution) {
  if (!message.empty()) return std::string(message);
  if (contribution.pending_merge_sha) return "Bring the accepted version into " + contribution.title;
  return "Capture: " + contribution.title;
}

// Looks only at the paths recorded as conflicted, so a line of "=======" in some other document
// never blocks a capture. A conflicted file that was deleted counts as resolved, since
// has_conflict_markers finds nothing in it.
std::expected<void, ApiError> check_conflicts_resolved(const fs::path& folder, const Contribution& contribution) {
  std::vector<std::string> marked;
  for (const auto& path : contribution.conflicts) {
    if (has_conflict_markers(folder, path)) marked.push_back(path);
  }
  if (marked.empty()) return {};
  return std::unexpected(api_error(
      409, fmt::format("Conflict markers remain in: {}. Resolve them, then capture.", fmt::join(marked, ", "))));
}

}  // namespace

std::expected<std::vector<std::string>, ApiError> apply_file_changes(const fs::path& folder, const Json& files) {
  if (!files.is_array()) {
    return std::unexpected(api_error(400, "Send files as a list of {path, text} or {path, remove}."));
  }
  // Counted before the first entry is applied, so a list of 201 changes nothing in the folder.
  if (files.size() > kCaptureFiles) return std::unexpected(api_error(400, "Write up to 200 files in one capture."));
  std::vector<std::string> written;
  for (const auto& entry : files) {
    if (auto path = TRY(apply_file_change(folder, entry))) written.push_back(std::move(*path));
  }
  return written;
}

bool has_conflict_markers(const fs::path& folder, std::string_view relative_path) {
  // Read under both Corvana locks: a pipe, a device or a link planted at a
  // conflicted path must neither hang every other Corvana read nor fill
  // memory, so the read follows no link, waits on no pipe and is bounded.
  auto read = read_without_following(folder / fs::path(std::string(relative_path)), kConflictScanBytes);
  if (!read || !read->regular || read->announced > kConflictScanBytes) return false;
  const std::string text = to_valid_utf8(std::move(read->bytes));
  for (auto line : split_lines(text)) {
    // The arrow markers need their trailing space and the separator must fill its line: "<<<<<<<
    // main" counts, while an underline of eight equals signs does not.
    if (line.starts_with("<<<<<<< ") || line.starts_with(">>>>>>> ") || line == "=======") return true;
  }
  return false;
}

std::expected<Json, ApiError> capture_contribution(CorvanaStore& store, std::string_view project_id,
                                                   std::string_view contribution_id, const Json& body) {
  TRY(check_body_keys(body, {"files", "actor", "revision", "message"}));
  const std::string message = body_text(body, "message", 500);
  const GitEngine& engine = TRY(require_git_engine(store));

  {
    // The change lives to the end of this block, so the tip read here is the one the snapshot, the
    // commit and the row update all build on.
    auto change = TRY(begin_project_change(store, project_id, body_revision(body)));
    auto& connection = change.connection();
    const Project& project = change.project();
    auto contribution = TRY(read_contribution(connection, contribution_id, project.id));
    if (contribution.state != "open") {
      return std::unexpected(api_error(409, "This contribution was decided. Reopen it to keep working on it."));
    }
    CorvanaActor actor{contribution.actor_kind, contribution.actor_name};
    // The member is tested first because parse_actor is handed the store's default actor, not the
    // contribution's own.
    if (body_member(body, "actor")) actor = TRY(parse_actor(store.default_actor(), body));

    const auto repository = project_repository_path(store.root(), project.id);
    const auto folder = contribution_folder_path(store.root(), contribution.id);
    const Json* files = body_member(body, "files");
    // A missing folder must not be read as "every file deleted". With files to write, the tip is
    // checked out first: if the tip holds a.txt and b.txt and the request writes only a.txt, b.txt
    // stays in the commit.
    if (!is_folder(folder)) {
      if (!files) return std::unexpected(api_error(409, "This contribution's folder is missing. Nothing was captured."));
      auto tip_tree = TRY(resolve_tree(engine, repository, contribution.tip_sha));
      TRY(checkout_tree(engine, repository, tip_tree, folder));
    }
    // The files the capture was asked to write are stored although the
    // folder's ignore rules would keep them out.
    std::vector<std::string> written;
    if (files) written = TRY(apply_file_changes(folder, *files));

    const std::string tree = TRY(snapshot_folder(engine, repository, folder, contribution.tip_sha, written)).tree;
    // Equal trees mean equal contents. A pending merge is let through even then, because its
    // commit still records the second parent, for instance when every conflict was settled in
    // favour of the contribution's own text.
    if (tree == TRY(resolve_tree(engine, repository, contribution.tip_sha)) && !contribution.pending_merge_sha) {
      return std::unexpected(api_error(409, "Nothing changed in the folder since the last capture."));
    }
    // Runs before anything is committed, so a refusal leaves the ref, the row and the pending
    // merge as they were.
    TRY(check_conflicts_resolved(folder, contribution));

    // The tip comes first, which keeps the contribution's own line as the first-parent history;
    // the merged commit comes second.
    std::vector<std::string> parents{contribution.tip_sha};
    if (contribution.pending_merge_sha) parents.push_back(*contribution.pending_merge_sha);
    const std::string commit_message = capture_message(message, contribution);
    auto commit = TRY(commit_tree(engine, repository, tree, parents, commit_message,
                                  GitAuthor{actor.name, actor_author_email(actor)}));
    TRY(update_ref(engine, repository, "refs/contributions/" + contribution.id, commit, contribution.tip_sha));
    // A completed merge also moves the base. With base A, tip C and pending merge B, the new
    // commit M has parents C and B and the base becomes B, so the status compares B with M and
    // does not list the accepted work as the contribution's. Without a pending merge the base
    // stays A.
    TRY(or_database_failure(connection.execute(
        "UPDATE corvana_contributions SET tip_sha=?, base_sha=?, pending_merge_sha=NULL, conflicts='[]', "
        "captures=captures+1, updated_at=? WHERE id=?",
        commit, contribution.pending_merge_sha.value_or(contribution.base_sha), now_timestamp(), contribution.id)));
    TRY(bump_project_revision(connection, project.id));
    TRY(append_project_event(connection, project.id, "contribution.captured", actor,
                             Json{{"contributionId", contribution.id},
                                  {"commit", commit},
                                  {"message", commit_message},
                                  {"merged", optional_json(contribution.pending_merge_sha)}}));
    // Has to come before contribution_status, which locks the store's connection itself.
    change.release_connection();
    return contribution_status(store, project_id, contribution_id);
  }
}

}  // namespace elvast::corvana
