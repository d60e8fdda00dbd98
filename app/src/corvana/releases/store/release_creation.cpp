/*
 * Turns a delivery request into a stored release: it judges the request alone, then against git,
 * the recorded releases and the artifact files, and then writes a git ref and a database row.
 * create_release drives the sequence, and a failed check ends it with a status and a message for
 * the caller. The repository and storage locks live in its scope, while the connection lock is
 * taken for shorter stretches around the queries. The request's fields are moved into the release
 * only after the checks that read them.
 */
#include "corvana/releases/store/release_creation.h"

#include <algorithm>

#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "corvana/git/git_merges.h"
#include "corvana/git/git_objects.h"
#include "corvana/releases/artifacts/artifact_store.h"
#include "corvana/releases/files/release_paths.h"
#include "corvana/releases/store/release_store.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/project_reading.h"
#include "corvana/store/release_rows.h"
#include "db/db_failure.h"

namespace elvast::corvana {
namespace {

std::unexpected<ApiError> refuse(std::uint16_t status, std::string_view message) {
  return std::unexpected(api_error(status, message));
}

// The full 40 digits in lowercase are required, so a branch name or a short hash is refused before
// git is asked.
bool is_lower_hex_commit(std::string_view text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool has_behavior_check(const std::vector<Check>& checks) {
  // The prefix is nine bytes long, so substr(9) is the description after the colon, and testing
  // the prefix first keeps that offset in range. A description of spaces trims to nothing and does
  // not count.
  return std::any_of(checks.begin(), checks.end(), [](const Check& check) {
    return check.name.starts_with("behavior:") && !trim_unicode(std::string_view(check.name).substr(9)).empty();
  });
}

// Accepts 1 to 64 checks. A single failed check refuses the list even when a behavior check
// passed, and the limit of 200 counts the bytes of the untrimmed name.
bool checks_pass(const std::vector<Check>& checks) {
  if (checks.empty() || checks.size() > 64) return false;
  const bool each_sound = std::all_of(checks.begin(), checks.end(), [](const Check& check) {
    return check.passed && check.name.size() <= 200 && !trim_unicode(check.name).empty();
  });
  return each_sound && has_behavior_check(checks);
}

std::string lowered_ascii(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered;
}

// Steps 1 to 5: what can be judged from the request alone.
std::expected<std::string, ApiError> check_request(const ReleaseRequest& request) {
  // Trimming comes before the limit, which counts bytes: 120 plain letters fit, while 41
  // characters of three bytes make 123 and are refused.
  std::string name = trim_unicode(request.name);
  if (name.empty() || name.size() > 120 || has_control_character(name)) {
    return refuse(400, "Give the release a name of up to 120 characters.");
  }
  if (!is_lower_hex_commit(request.source_revision)) return refuse(400, "A release requires an exact source revision.");
  if (!checks_pass(request.checks)) {
    return refuse(422, "Delivery must pass a behavior check for the request before registering a release.");
  }
  TRY(check_release_path(request.entry));
  // Case is ignored for the ending alone: INDEX.HTML passes that test, yet the manifest must hold
  // exactly that spelling.
  if (!lowered_ascii(request.entry).ends_with(".html") || !request.artifact.manifest.contains(request.entry)) {
    return refuse(422, "The web release needs an HTML entry in its artifact.");
  }
  return name;
}

// Step 9: every parent once, of this project, and an ancestor of the source.
std::expected<void, ApiError> check_parents(CorvanaStore& store, std::string_view project_id,
                                            const ReleaseRequest& request) {
  // Bounding the count before the loop means an overlong list costs no record reads or git calls.
  // An empty list passes.
  if (request.parent_release_ids.size() > kMaxReleaseParents) {
    return refuse(413, "Combine at most eight releases at a time.");
  }
  std::vector<std::string_view> seen;
  for (const auto& parent_id : request.parent_release_ids) {
    // With a list of a, b, a the first two are verified and the third is refused without another
    // lookup.
    if (std::find(seen.begin(), seen.end(), parent_id) != seen.end()) return refuse(400, "List each parent release once.");
    const auto parent = TRY(read_release(store, project_id, parent_id));
    const GitEngine& engine = TRY(require_git_engine(store));
    if (!is_ancestor(engine, project_repository_path(store.root(), project_id), parent.source_revision,
                     request.source_revision)) {
      return refuse(409, "The source revision must retain every selected parent's Git ancestry.");
    }
    seen.push_back(parent_id);
  }
  return {};
}

// Step 10: a branch of the project's Memory that is not scratch data and
// that no release owns yet.
std::expected<void, ApiError> check_data_branch(CorvanaStore& store, std::string_view project_id,
                                                std::string_view branch_id, const DataBranchReader& read_branch) {
  // Calling an empty std::function would throw, so this test must stay ahead of the call.
  if (!read_branch) return refuse(503, "Local Memory must be connected before using application data.");
  const auto branch = TRY(read_branch(store, project_id, branch_id));
  if (branch.role == "scratch") return refuse(409, "Disposable verification data cannot be attached to a release.");
  // The connection is locked only after the branch reader has returned, since that reader is
  // handed the store itself. The count has no project filter, so an owner in another project
  // counts too.
  auto held = store.lock_connection();
  if (TRY(count_releases_of_data_branch(held.connection(), branch_id)) > 0) {
    return refuse(409, "Each release needs its own writable data branch.");
  }
  return {};
}

std::expected<void, ApiError> check_retention(CorvanaStore& store, std::size_t record_bytes) {
  auto held = store.lock_connection();
  const auto totals = TRY(release_storage_totals(held.connection()));
  // With 1023 releases stored one more fits, and at 1024 the next is refused. The byte limit
  // includes the new record: 67108000 stored bytes plus 864 reach 67108864 and pass, plus 865 do
  // not.
  if (totals.count >= kMaxStoredReleases ||
      totals.bytes + static_cast<std::int64_t>(record_bytes) > kMaxReleaseMetadataBytes) {
    return refuse(507, "Release metadata reached its retention allowance. Existing history is preserved.");
  }
  return {};
}

}  // namespace

std::expected<Release, ApiError> create_release(CorvanaStore& store, std::string_view project_id,
                                                ReleaseRequest request, const DataBranchReader& read_branch) {
  std::string name = TRY(check_request(request));
  const auto repository = store.lock_repository();
  const auto storage = TRY(lock_release_storage(store.root()));
  // The commit is resolved before the parents are looked at, so an unknown commit answers first
  // even when the parent list is also wrong.
  TRY(resolve_revision(store, project_id, request.source_revision));
  TRY(check_parents(store, project_id, request));
  if (request.data_branch_id) TRY(check_data_branch(store, project_id, *request.data_branch_id, read_branch));
  TRY(check_artifact_present(store.root(), request.artifact));

  Release release;
  release.id = new_uuid_string();
  release.project_id = std::string(project_id);
  release.name = std::move(name);
  release.parent_release_ids = std::move(request.parent_release_ids);
  release.source_revision = std::move(request.source_revision);
  release.created_at = now_timestamp();
  release.runtime = {"web", std::move(request.entry)};
  release.artifact = std::move(request.artifact);
  // Reuses created_at, which must already be set, so both times agree exactly.
  release.verification = {"passed", std::move(request.checks), release.created_at};
  release.data_branch_id = std::move(request.data_branch_id);
  // Written once all fields are set, because this one string is measured for the allowance,
  // inserted as the record and hashed for the fingerprint.
  const std::string text = write_release_text(release);
  TRY(check_retention(store, text.size()));

  const GitEngine& engine = TRY(require_git_engine(store));
  // The ref goes before the row: if git refuses it, the function returns with nothing inserted.
  TRY(update_ref(engine, project_repository_path(store.root(), project_id), "refs/releases/" + release.id,
                 release.source_revision, std::nullopt));
  auto held = store.lock_connection();
  TRY(or_database_failure(held.connection().execute(
      "INSERT INTO corvana_releases(id,project_id,record,fingerprint) VALUES(?,?,?,?)", release.id, project_id, text,
      release_fingerprint(text))));
  return release;
}

}  // namespace elvast::corvana
