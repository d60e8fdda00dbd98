/*
 * Gives a job the contribution, with its work folder, that it will work in. A job whose earlier
 * folder still opens continues there; otherwise its kind decides whether the new one starts from a
 * release, from an empty tree or from a merge of several releases. A new contribution is then
 * noted on the job's row and in its events. Failures come back as a PreparationFailure with a
 * readable message, except those of saving that note, which do not stop the job.
 */
#include "core/json_member.h"
#include "delivery/runner/job_contribution.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "corvana/git/git_folders.h"
#include "corvana/git/git_merges.h"
#include "corvana/git/git_objects.h"
#include "corvana/releases/delivery/delivery_releases.h"
#include "corvana/store/contributions.h"
#include "corvana/store/corvana_actor.h"
#include "corvana/store/corvana_events.h"
#include "corvana/store/corvana_rows.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/project_reading.h"
#include "corvana/store/projects.h"
#include "db/db_failure.h"
#include "delivery/runner/runner_helpers.h"
#include "delivery/store/job_events.h"

namespace elvast::delivery {
namespace {

using Prepared = std::variant<JobContribution, PreparationFailure>;

// Stands both as the actor of the contributions started here and as the author of the commits made
// here.
const corvana::CorvanaActor kAgent{"agent", std::string(kAgentName)};

Json start_body(std::string_view title, std::string_view base) {
  return Json{{"title", title}, {"actor", {{"kind", kAgent.kind}, {"name", kAgent.name}}}, {"base", base}};
}

// The base handed on is the release's source revision, not its id. The caller has already turned
// away a job without bases.
std::expected<Json, ApiError> start_variation(const JobContext& context, const Job& job, std::string_view title) {
  const std::string base_release = job.bases.empty() ? std::string() : job.bases.front();
  const Json release = TRY(corvana::read_release_json(*context.corvana, job.project_id, base_release));
  return corvana::start_contribution(*context.corvana, job.project_id, start_body(title, text_member_or(release, "sourceRevision")));
}

// An empty tree whose parent is the accepted line: the new application does
// not depend on the project's files, yet its line descends from accepted.
std::expected<Json, ApiError> start_independent(const JobContext& context, const Job& job, std::string_view title) {
  corvana::CorvanaStore& store = *context.corvana;
  // Read only for its error: a project that cannot be read ends the call before any git object is
  // written.
  TRY(corvana::read_project_detail(store, job.project_id));
  const corvana::GitEngine& engine = TRY(corvana::require_git_engine(store));
  const auto repository = corvana::project_repository_path(store.root(), job.project_id);
  const std::string tree = TRY(corvana::write_empty_tree(engine, repository));
  const std::string accepted = TRY(corvana::resolve_revision(store, job.project_id, "accepted"));
  const std::string commit =
      TRY(corvana::commit_tree(engine, repository, tree, {accepted}, "Start an independent application",
                               corvana::GitAuthor{kAgent.name, corvana::actor_author_email(kAgent)}));
  return corvana::start_contribution(store, job.project_id, start_body(title, commit));
}

// Accepts only a full commit id, 40 lowercase hex digits. A short id, an uppercase one or a name
// such as "accepted" is refused before git is asked about it.
bool is_commit_text(std::string_view text) {
  return text.size() == 40 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Folds the sources from left to right into one commit. With A, B and C, A and B are merged into
// M1, then M1 and C into M2; the new contribution has A as its base and M2 as its tip. Conflicts
// do not stop the fold: their paths are collected and the merged tree is committed as it stands.
std::expected<Json, ApiError> combine_releases(const JobContext& context, const Job& job, const std::vector<std::string>& sources,
                                               std::string title) {
  corvana::CorvanaStore& store = *context.corvana;
  // Trimming comes first, so a title of blanks alone becomes empty and is refused below.
  title = first_chars(trim_unicode(title), 120);
  if (title.empty()) return std::unexpected(api_error(400, "Give the combination a short title."));
  if (sources.size() < 2) return std::unexpected(api_error(400, "Combine at least two versions."));
  const corvana::GitEngine& engine = TRY(corvana::require_git_engine(store));
  const auto repository = corvana::project_repository_path(store.root(), job.project_id);
  // Every source is checked before the first merge, so an unknown one leaves no objects behind.
  for (const std::string& source : sources) {
    if (!is_commit_text(source) || !corvana::resolve_commit(engine, repository, source)) {
      return std::unexpected(api_error(404, "One of the versions to combine is not in this project."));
    }
  }
  // Held until the function returns, and taken before the connection lock below. Code that takes
  // the two the other way round could deadlock with this.
  const auto repository_held = store.lock_repository();
  const std::string id = new_uuid_string();
  std::string tree = TRY(corvana::resolve_tree(engine, repository, sources.front()));
  std::string commit = sources.front();
  std::vector<std::string> conflicts;
  const corvana::GitAuthor author{kAgent.name, corvana::actor_author_email(kAgent)};
  for (std::size_t i = 1; i < sources.size(); ++i) {
    // A source equal to the current tip adds nothing. With A, A, B the second A is skipped; if all
    // are A, no merge commit is made and the tip equals the base.
    if (sources[i] == commit) continue;
    auto merged = TRY(corvana::merge_trees(engine, repository, commit, sources[i]));
    conflicts.insert(conflicts.end(), merged.conflicts.begin(), merged.conflicts.end());
    commit = TRY(corvana::commit_tree(engine, repository, merged.tree, {commit, sources[i]}, "Combine into " + title, author));
    tree = merged.tree;
  }
  // One path can conflict in several merges. std::unique drops only neighbouring duplicates, so
  // the list has to be sorted first.
  std::sort(conflicts.begin(), conflicts.end());
  conflicts.erase(std::unique(conflicts.begin(), conflicts.end()), conflicts.end());
  {
    auto held = store.lock_connection();
    DbConnection& connection = held.connection();
    TRY(corvana::read_project(connection, job.project_id));
    // The folder and the ref are made before the row, so a failure in either returns without
    // leaving a row that names something absent.
    TRY(corvana::checkout_tree(engine, repository, tree, corvana::contribution_folder_path(store.root(), id)));
    // Until this ref exists nothing names the new merge commits, and git may prune objects that
    // cannot be reached.
    TRY(corvana::update_ref(engine, repository, "refs/contributions/" + id, commit, std::nullopt));
    const std::string now = now_timestamp();
    const std::string conflict_text = compact_json(Json(conflicts));
    TRY(or_database_failure(connection.execute(
        "INSERT INTO corvana_contributions(id,project_id,title,actor_kind,actor_name,base_sha,tip_sha,state,conflicts,"
        "captures,created_at,updated_at) VALUES(?,?,?,?,?,?,?,'open',?,1,?,?)",
        id, job.project_id, title, kAgent.kind, kAgent.name, sources.front(), commit, conflict_text, now, now)));
    TRY(corvana::bump_project_revision(connection, job.project_id));
    TRY(corvana::append_project_event(connection, job.project_id, "contribution.started", kAgent,
                                      Json{{"contributionId", id},
                                           {"title", title},
                                           {"combined", sources},
                                           {"merge", commit},
                                           {"conflicts", conflicts}}));
  }
  // The block above has ended, so the connection lock is released before the whole store is handed
  // on; the repository lock is still held.
  Json status = TRY(corvana::contribution_status(store, job.project_id, id));
  status["conflicts"] = conflicts;
  return status;
}

// Keeps the order of the job's bases, so the first release becomes the base of the merged line.
// One unreadable release fails the whole combination before any merging.
Prepared combine(const JobContext& context, const Job& job, const std::string& title) {
  std::vector<std::string> sources;
  for (const std::string& release_id : job.bases) {
    auto release = corvana::read_release_json(*context.corvana, job.project_id, release_id);
    if (!release) return PreparationFailure{release.error().message};
    sources.push_back(text_member_or(*release, "sourceRevision"));
  }
  auto status = combine_releases(context, job, sources, title);
  if (!status) return PreparationFailure{"The releases could not be combined: " + status.error().message};
  // The conflicts are left empty here; prepare_job_contribution reads the status again and takes
  // them from there.
  return JobContribution{text_member_or(*status, "id"), text_member_or(*status, "folder"), {}, false};
}

// Links a newly started contribution to its job, for all three kinds of start.
Prepared record_new(const JobContext& context, const Job& job, const Json& status, std::vector<std::string> conflicts) {
  JobContribution contribution{text_member_or(status, "id"), text_member_or(status, "folder"), std::move(conflicts), false};
  {
    // The block frees the delivery store's lock before record_job_event is given the same store.
    DbLock held = context.store->lock();
    // A failed update is only logged and the job goes on in the new folder. Its row then keeps the
    // former contribution_id, so a later preparation from that row would not continue here.
    log_unsaved(
        context.delivery_folder, job.id, "contribution",
        or_database_failure(held.connection().execute("UPDATE jobs SET contribution_id=?1, updated_at=?2 WHERE id=?3",
                                                      contribution.id, now_timestamp(), job.id)));
  }
  record_job_event(*context.store, job.id, "folder",
                   Json{{"contributionId", contribution.id},
                        {"base", json_member(status, "base")},
                        {"tip", json_member(status, "tip")},
                        {"conflicts", contribution.conflicts}});
  return contribution;
}

}  // namespace

// A job's own name is used unchanged. Otherwise the prompt is cut to 80 characters and then
// trimmed, in that order, so a cut that falls after a space leaves no blank at the end.
std::string contribution_title(const Job& job) {
  if (job.name) return *job.name;
  return trim_unicode(first_chars(job.prompt, 80));
}

std::variant<JobContribution, PreparationFailure> prepare_job_contribution(const JobContext& context, const Job& job) {
  if (job.contribution_id) {
    // A decided contribution or a missing folder starts a new one below.
    if (auto folder = corvana::open_contribution_folder(*context.corvana, job.project_id, *job.contribution_id)) {
      record_job_event(*context.store, job.id, "note", Json{{"text", "Continuing in the job's folder."}});
      // Only on this path can the last member be true: it follows whether the job has a
      // session_id, while a new folder always gets false.
      return JobContribution{*job.contribution_id, *folder, {}, job.session_id.has_value()};
    }
  }
  const std::string title = contribution_title(job);
  if (job.kind == "variation") {
    // Must come before front(), which is undefined on an empty vector.
    if (job.bases.empty()) return PreparationFailure{"That release is not in this project."};
    // start_variation reads the release again; reading it here first lets an unreadable release be
    // reported in its own words, without the work folder prefix.
    auto release = corvana::read_release_json(*context.corvana, job.project_id, job.bases.front());
    if (!release) return PreparationFailure{release.error().message};
    auto status = start_variation(context, job, title);
    if (!status) return PreparationFailure{"The work folder could not be started from the release: " + status.error().message};
    return record_new(context, job, *status, {});
  }
  if (job.kind == "create") {
    auto status = start_independent(context, job, title);
    if (!status) return PreparationFailure{"The work folder could not be started: " + status.error().message};
    return record_new(context, job, *status, {});
  }
  // Any other kind is treated as a combination. A job with fewer than two bases fails inside it,
  // with "Combine at least two versions." after the prefix.
  Prepared combined = combine(context, job, title);
  if (auto* failure = std::get_if<PreparationFailure>(&combined)) return *failure;
  auto status = corvana::contribution_status(*context.corvana, job.project_id, std::get<JobContribution>(combined).id);
  if (!status) return PreparationFailure{"The releases could not be combined: " + status.error().message};
  // The status carries the sorted conflicts that the combine recorded on the row.
  std::vector<std::string> conflicts;
  if (status->contains("conflicts") && (*status)["conflicts"].is_array()) {
    for (const Json& path : (*status)["conflicts"]) {
      // Entries that are not text are passed over, since converting them to a string would throw.
      if (path.is_string()) conflicts.push_back(path);
    }
  }
  return record_new(context, job, *status, std::move(conflicts));
}

}  // namespace elvast::delivery
