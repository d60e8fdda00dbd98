/*
 * Answers read-only questions about a project's files, folders, history and differences. Each
 * reader first turns the caller's reference into an exact commit through resolve_revision, then
 * asks git about that commit, so one answer stays consistent even if the accepted line moves
 * meanwhile. The resolver takes the connection lock itself and gives it up on return, so it has to
 * be called before a reader takes that lock, as project_history does. Limits on text, entries,
 * commits and patches keep the answers bounded.
 */
#include "corvana/store/project_reading.h"

#include <algorithm>

#include "core/json.h"
#include "core/json_member.h"
#include "core/try.h"
#include "corvana/fields/project_fields.h"
#include "corvana/git/git_history.h"
#include "corvana/git/git_merges.h"
#include "corvana/git/git_objects.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/release_rows.h"
#include "corvana/store/store_json.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;

// Every form but "release:", under the connection lock.
std::expected<std::string, ApiError> resolve_in_repository(CorvanaStore& store, std::string_view project_id,
                                                           std::string_view reference) {
  const GitEngine& engine = TRY(require_git_engine(store));
  // Held until the function returns, so the project and the contribution or version it names are
  // read under one lock.
  auto held = store.lock_connection();
  auto project = TRY(read_project(held.connection(), project_id));
  const auto repository = project_repository_path(store.root(), project.id);
  // An empty reference means the accepted line, the same as "main" and "accepted".
  if (reference.empty() || reference == "main" || reference == "accepted") {
    auto main = resolve_commit(engine, repository, "refs/heads/main");
    if (!main) return std::unexpected(api_error(404, "This project has no accepted version yet."));
    return std::move(*main);
  }
  // The prefix "contribution:" is 13 characters long, and the rest is the id. The answer is the
  // current tip, so the same reference can give another commit after the next capture.
  if (reference.starts_with("contribution:")) {
    return TRY(read_contribution(held.connection(), reference.substr(13), project.id)).tip_sha;
  }
  if (reference.starts_with("version:")) {
    return TRY(read_project_version(held.connection(), reference.substr(8), project.id)).commit_sha;
  }
  // Git is asked only about text that has the form of an object id. Other names, such as a branch,
  // get the 400 below instead of being looked up.
  if (is_object_id(reference)) {
    auto commit = resolve_commit(engine, repository, reference);
    if (!commit) return std::unexpected(api_error(404, "That commit is not in this project."));
    return std::move(*commit);
  }
  return std::unexpected(api_error(400, "Name a version, a contribution or an exact commit."));
}

Json entry_json(const TreeEntry& entry) {
  return Json{{"name", entry.name}, {"path", entry.path}, {"kind", entry.kind}, {"bytes", entry.size}};
}

// The one shape for every file answer. "complete" is false when the content was not read; a null
// text with "complete" true means the content was read and found to be binary.
Json file_answer(std::string_view path, std::string_view at, std::string_view kind, std::uint64_t bytes, bool binary,
                 bool complete, Json text) {
  return Json{{"path", path},         {"at", at},     {"kind", kind},           {"bytes", bytes},
              {"binary", binary},     {"complete", complete}, {"text", std::move(text)}};
}

}  // namespace

std::expected<std::string, ApiError> resolve_revision(CorvanaStore& store, std::string_view project_id,
                                                      std::string_view reference) {
  if (!reference.starts_with("release:")) return resolve_in_repository(store, project_id, reference);
  // The release is read before resolve_in_repository takes the connection lock. A source that
  // itself starts with "release:" matches none of the forms there and ends in the 400.
  auto release = TRY(read_release(store, project_id, reference.substr(8)));
  // A release's source is a commit; one that names another release is not
  // followed, so a record cannot send the resolution round in a circle.
  return resolve_in_repository(store, project_id, release.source_revision);
}

std::expected<Json, ApiError> read_version_file(CorvanaStore& store, std::string_view project_id, std::string_view at,
                                                std::string_view path) {
  auto checked = TRY(check_relative_path(path));
  // An empty path is refused here because it names no file; list_version_folder passes it on to
  // the tree listing.
  if (checked.empty()) return std::unexpected(api_error(400, "Choose a file."));
  auto commit = TRY(resolve_revision(store, project_id, at));
  const GitEngine& engine = TRY(require_git_engine(store));
  const auto repository = project_repository_path(store.root(), project_id);
  auto info = TRY(object_info(engine, repository, commit, checked));
  if (!info) return std::unexpected(api_error(404, "That file is not in this version."));
  // A folder is answered by its kind without text. "other" covers what is neither file nor folder,
  // such as the commit entry of a submodule.
  if (info->kind != "blob") {
    return file_answer(checked, commit, info->kind == "tree" ? "folder" : "other", info->size, false, false, nullptr);
  }
  // The size is compared before any content is read, so a large file costs only the lookup. Its
  // "binary" is false because the content was not examined.
  if (info->size > kFileTextBytes) return file_answer(checked, commit, "file", info->size, false, false, nullptr);
  // The read limit is the same as the size limit just checked, so a file that gets this far fits
  // in whole.
  auto content = TRY(read_blob_at_revision(engine, repository, commit, checked, kFileTextBytes)).value_or("");
  const bool binary = is_binary_content(content);
  return file_answer(checked, commit, "file", info->size, binary, true, binary ? Json(nullptr) : Json(content));
}

std::expected<Json, ApiError> list_version_folder(CorvanaStore& store, std::string_view project_id,
                                                  std::string_view at, std::string_view folder) {
  auto checked = TRY(check_relative_path(folder));
  auto commit = TRY(resolve_revision(store, project_id, at));
  const GitEngine& engine = TRY(require_git_engine(store));
  auto entries = TRY(list_tree(engine, project_repository_path(store.root(), project_id), commit, checked));
  if (!entries) return std::unexpected(api_error(404, "That folder is not in this version."));
  Json listed = Json::array();
  // Only the listing is cut. With kFolderEntries + 1 entries the last is dropped, "total" still
  // counts it and "truncated" is true.
  for (std::size_t i = 0; i < entries->size() && i < kFolderEntries; ++i) listed.push_back(entry_json((*entries)[i]));
  return Json{{"path", checked},
              {"at", commit},
              {"entries", std::move(listed)},
              {"total", entries->size()},
              {"truncated", entries->size() > kFolderEntries}};
}

std::expected<Json, ApiError> project_history(CorvanaStore& store, std::string_view project_id, std::string_view at,
                                              std::uint64_t limit) {
  auto commit = TRY(resolve_revision(store, project_id, at));
  const GitEngine& engine = TRY(require_git_engine(store));
  // A limit of 0 becomes 1 and one above kHistoryLimit is lowered to it, so git is always asked
  // for a bounded, non-empty page.
  const std::uint64_t clamped = std::clamp<std::uint64_t>(limit, 1, kHistoryLimit);
  auto commits = TRY(list_commits(engine, project_repository_path(store.root(), project_id), commit, clamped));

  // The lock is taken only after git has listed the commits, so other database users need not wait
  // for that. The rows are then read together under one lock.
  auto held = store.lock_connection();
  auto project = TRY(read_project(held.connection(), project_id));
  auto versions = TRY(list_versions(held.connection(), project.id));
  auto contributions = TRY(list_contributions(held.connection(), project.id));
  Json listed = Json::array();
  for (const auto& summary : commits) listed.push_back(history_commit_json(summary, project, versions, contributions));
  // A page filled to the clamped limit counts as having more: with a limit of 20, 20 commits give
  // true and 19 give false.
  return Json{{"at", commit}, {"commits", std::move(listed)}, {"hasMore", commits.size() >= clamped}};
}

std::expected<Json, ApiError> compare_revisions(CorvanaStore& store, std::string_view project_id,
                                                std::string_view from, std::string_view to) {
  auto from_commit = TRY(resolve_revision(store, project_id, from));
  auto to_commit = TRY(resolve_revision(store, project_id, to));
  const GitEngine& engine = TRY(require_git_engine(store));
  const auto repository = project_repository_path(store.root(), project_id);
  // A missing merge base is not an error: it shows as null, and the files are compared directly
  // between the two commits in any case.
  auto base = merge_base(engine, repository, from_commit, to_commit);
  auto files = TRY(list_changed_files(engine, repository, from_commit, to_commit));

  Json patches = Json::object();
  // All patches share this budget. With 100 bytes left and a patch of 60, the next file may use at
  // most 40, and the loop ends when nothing is left.
  std::uint64_t budget = kComparePatchBytes;
  for (std::size_t i = 0; i < files.size() && i < kComparePatchFiles && budget > 0; ++i) {
    auto patch = TRY(file_patch(engine, repository, from_commit, to_commit, files[i].path,
                                std::min(kFilePatchBytes, budget)));
    // A file without a patch is skipped here but still appears in the list of files below.
    if (!patch) continue;
    // The budget is unsigned, so the subtraction is capped: a patch larger than what is left
    // brings it to 0 instead of wrapping round to a huge number.
    budget -= std::min<std::uint64_t>(budget, patch->size());
    patches[files[i].path] = std::move(*patch);
  }
  Json listed = Json::array();
  for (const auto& file : files) {
    listed.push_back(Json{{"path", file.path},
                          {"status", file.status},
                          {"additions", json_or_null(file.additions)},
                          {"deletions", json_or_null(file.deletions)},
                          {"binary", !file.additions.has_value()}});
  }
  return Json{{"from", from_commit},
              {"to", to_commit},
              {"mergeBase", optional_json(base)},
              {"files", std::move(listed)},
              {"patches", std::move(patches)},
              {"truncated", files.size() > kComparePatchFiles}};
}

Json changed_file_json(const ChangedFile& file) { return Json{{"path", file.path}, {"status", file.status}}; }

Json history_commit_json(const CommitSummary& commit, const Project& project,
                         const std::vector<ProjectVersion>& versions, const std::vector<Contribution>& contributions) {
  Json on_commit = Json::array();
  // Several versions may point to the same commit, so all of them are collected.
  for (const auto& version : versions) {
    if (version.commit_sha != commit.id) continue;
    on_commit.push_back(Json{{"versionId", version.id},
                             {"label", optional_json(version.label)},
                             {"accepted", project.accepted_version_id == version.id}});
  }
  Json tips = Json::array();
  for (const auto& contribution : contributions) {
    // A contribution without commits of its own still has its tip at its base. Without the second
    // test it would be shown on the commit it started from.
    if (contribution.tip_sha != commit.id || contribution.tip_sha == contribution.base_sha) continue;
    tips.push_back(
        Json{{"contributionId", contribution.id}, {"title", contribution.title}, {"state", contribution.state}});
  }
  return Json{{"sha", commit.id},           {"parents", commit.parents}, {"author", commit.author},
              {"date", commit.date},        {"message", commit.subject}, {"versions", std::move(on_commit)},
              {"contributions", std::move(tips)}};
}

}  // namespace elvast::corvana
