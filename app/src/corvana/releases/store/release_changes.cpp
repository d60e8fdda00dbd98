/*
 * Works out what a release changed by reading its stored record and comparing it along two lines:
 * source commits through git, artifact files through the two manifests in memory. A release with
 * parents gets one comparison for each parent, while one without parents has its source commit
 * compared with an empty tree. Both results go into one JSON value, together with the release's
 * own manifest.
 */
#include "corvana/releases/store/release_changes.h"

#include <set>

#include "core/json_member.h"
#include "core/try.h"
#include "corvana/git/git_history.h"
#include "corvana/git/git_objects.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/project_reading.h"
#include "corvana/store/release_rows.h"

namespace elvast::corvana {
namespace {

// Every path of either manifest once, in byte order, with the changed ones kept.
Json artifact_changes(const Artifact& parent, const Artifact& release) {
  std::set<std::string> paths;
  for (const auto& [path, fingerprint] : parent.manifest) paths.insert(path);
  for (const auto& [path, fingerprint] : release.manifest) paths.insert(path);
  Json changes = Json::array();
  for (const auto& path : paths) {
    const auto before = parent.manifest.find(path);
    const auto after = release.manifest.find(path);
    const char* status = nullptr;
    // A path comes from one manifest or from both, so a missing side must be settled before both
    // iterators are dereferenced. Equal entries leave the status null: with a.js the same on both
    // sides and b.js only in the release, the result holds b.js as added and nothing for a.js.
    if (before == parent.manifest.end()) {
      status = "added";
    } else if (after == release.manifest.end()) {
      status = "deleted";
    } else if (before->second != after->second) {
      status = "modified";
    }
    if (status) changes.push_back(Json{{"path", path}, {"status", status}});
  }
  return changes;
}

std::expected<Json, ApiError> initial_source_changes(CorvanaStore& store, std::string_view project_id,
                                                     std::string_view source) {
  const GitEngine& engine = TRY(require_git_engine(store));
  const auto repository = project_repository_path(store.root(), project_id);
  // The empty tree gives the diff a left side when there is no parent commit to compare with.
  const auto empty_tree = TRY(write_empty_tree(engine, repository));
  Json changes = Json::array();
  for (const auto& file : TRY(list_changed_files(engine, repository, empty_tree, source))) {
    changes.push_back(Json{{"path", file.path},
                           {"status", file.status},
                           {"additions", json_or_null(file.additions)},
                           {"deletions", json_or_null(file.deletions)}});
  }
  return changes;
}

}  // namespace

std::expected<Json, ApiError> release_changes(CorvanaStore& store, std::string_view project_id,
                                              std::string_view release_id) {
  const auto release = TRY(read_release(store, project_id, release_id));
  Json parents = Json::array();
  for (const auto& parent_id : release.parent_release_ids) {
    // Parents are looked up under the same project id, and one that cannot be read there fails the
    // whole call.
    const auto parent = TRY(read_release(store, project_id, parent_id));
    auto source = TRY(compare_revisions(store, project_id, parent.source_revision, release.source_revision));
    parents.push_back(Json{{"parentReleaseId", parent.id},
                           {"source", std::move(source)},
                           {"artifact", artifact_changes(parent.artifact, release.artifact)}});
  }
  // Stays an empty array when the release has parents, so the key is present in both cases.
  Json initial = Json::array();
  if (release.parent_release_ids.empty()) initial = TRY(initial_source_changes(store, project_id, release.source_revision));
  return Json{{"releaseId", release.id},
              {"sourceRevision", release.source_revision},
              {"parents", std::move(parents)},
              {"initialSourceChanges", std::move(initial)},
              {"manifest", artifact_json(release.artifact)["manifest"]}};
}

}  // namespace elvast::corvana
