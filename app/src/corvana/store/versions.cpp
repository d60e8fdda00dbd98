/*
 * Records commits as versions of a project, labels them and moves the accepted line,
 * `refs/heads/main`, to one of them. Each public write checks its body first, then opens a project
 * change against the caller's revision, writes rows, raises the revision and appends an event, and
 * gives up the connection before reading the detail it returns. A version lives both as a database
 * row and as a git ref, so the order of the two writes matters, most of all in
 * `commit_acceptance`, which has to undo a git move when the database commit fails.
 */
#include "corvana/store/versions.h"

#include "core/json.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "corvana/fields/project_fields.h"
#include "corvana/git/git_merges.h"
#include "corvana/git/git_objects.h"
#include "corvana/store/corvana_events.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/project_change.h"
#include "corvana/store/project_reading.h"
#include "corvana/store/projects.h"
#include "corvana/store/request_body.h"
#include "corvana/store/store_json.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "db/db_transaction.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLabelTaken = "That label is already used on this project.";

// For rows the caller has just written or found: a missing one is therefore reported as a database
// failure and not as a 404.
std::expected<ProjectVersion, ApiError> read_version(DbConnection& connection, std::string_view id) {
  auto version =
      TRY(or_database_failure(query_optional(connection, "SELECT * FROM corvana_versions WHERE id=?", version_from_row, id)));
  if (!version) return std::unexpected(database_failure(DbError{1, "the recorded version could not be read back"}));
  return std::move(*version);
}

// How the accepted line moves from `main` to `commit`.
std::string_view relation_of(const GitEngine& engine, const fs::path& repository, std::string_view main,
                             std::string_view commit) {
  // With history A-B-C and `main` at B, C is "forward" and A is "back"; a commit D branched off A
  // is "sideways", as neither contains the other. Equality is settled first, so the ancestry tests
  // only see two different commits.
  if (main == commit) return "same";
  if (is_ancestor(engine, repository, main, commit)) return "forward";
  if (is_ancestor(engine, repository, commit, main)) return "back";
  return "sideways";
}

}  // namespace

ApiError acceptance_rollback_error() {
  return api_error(500,
                   "Acceptance could not be saved or rolled back. All commits are retained; reconcile the accepted "
                   "reference before continuing.");
}

// An empty `label` skips the lookup and stores NULL, which clears the label. The lookup leaves out
// the version's own row, so setting the label it already has succeeds.
std::expected<void, ApiError> set_version_label(DbConnection& connection, const ProjectVersion& version,
                                                const std::optional<std::string>& label) {
  if (label) {
    auto taken = TRY(or_database_failure(query_optional(connection,
                                            "SELECT id FROM corvana_versions WHERE project_id=? AND label=? AND id<>?",
                                            [](const DbRow& row) { return row.text(0); }, version.project_id, *label,
                                            version.id)));
    if (taken) return std::unexpected(api_error(409, kLabelTaken));
  }
  TRY(or_database_failure(connection.execute("UPDATE corvana_versions SET label=? WHERE id=?", label, version.id)));
  return {};
}

// A commit is recorded once per project. Recording it again returns the existing version and at
// most changes its label: the new summary, contribution and actor are dropped, and no
// "version.recorded" event is appended.
std::expected<ProjectVersion, ApiError> record_version(CorvanaStore& store, DbConnection& connection,
                                                       const GitEngine& engine, std::string_view project_id,
                                                       std::string_view commit, const std::optional<std::string>& label,
                                                       std::string_view summary,
                                                       const std::optional<std::string>& contribution_id,
                                                       const CorvanaActor& actor) {
  auto existing = TRY(or_database_failure(query_optional(connection,
                                             "SELECT * FROM corvana_versions WHERE project_id=? AND commit_sha=?",
                                             version_from_row, project_id, commit)));
  if (existing) {
    // A call without a label leaves the existing one alone; clearing it takes `set_version_label`
    // directly.
    if (label && existing->label != label) TRY(set_version_label(connection, *existing, label));
    return read_version(connection, existing->id);
  }
  if (label) {
    auto taken = TRY(or_database_failure(query_optional(connection, "SELECT id FROM corvana_versions WHERE project_id=? AND label=?",
                                            [](const DbRow& row) { return row.text(0); }, project_id, *label)));
    if (taken) return std::unexpected(api_error(409, kLabelTaken));
  }
  // The id is made here because it names both the row and the git ref written below.
  const std::string id = new_uuid_string();
  TRY(or_database_failure(connection.execute(
      "INSERT INTO corvana_versions(id,project_id,label,commit_sha,contribution_id,summary,recorded_by,created_at) "
      "VALUES(?,?,?,?,?,?,?,?)",
      id, project_id, label, commit, contribution_id, summary, actor_text(actor), now_timestamp())));
  // The ref keeps the commit reachable, so git does not prune it even when no branch leads to it
  // any more. It is written after the insert, so a refused row leaves no ref behind.
  TRY(update_ref(engine, project_repository_path(store.root(), project_id), "refs/versions/" + id, commit,
                 std::nullopt));
  TRY(append_project_event(connection, project_id, "version.recorded", actor,
                           Json{{"versionId", id},
                                {"commit", commit},
                                {"label", optional_json(label)},
                                {"contributionId", optional_json(contribution_id)}}));
  return read_version(connection, id);
}

// The database writes and the move of `main` should succeed together, but git takes no part in the
// transaction. So the rows are written first, the ref moves next and the commit comes last,
// leaving just one step to undo by hand. SQLite does not nest BEGIN, so `connection` must have no
// transaction open on entry.
std::expected<void, ApiError> commit_acceptance(DbConnection& connection, const GitEngine& engine,
                                                const fs::path& repository, std::string_view from, std::string_view to,
                                                const std::function<std::expected<void, ApiError>()>& writes) {
  // BEGIN IMMEDIATE: the write lock is taken before the first read, so the
  // other process cannot slip a write in and fail the commit half way.
  auto transaction = TRY(or_database_failure(DbTransaction::begin_immediate(connection)));
  // A failure here returns before git is touched, so `main` still points to `from`.
  TRY(writes());
  const bool moves = from != to;
  // The new value comes before the old one. Accepting the commit that is already on `main` skips
  // git entirely.
  if (moves) TRY(update_ref(engine, repository, "refs/heads/main", to, from));
  auto committed = transaction.commit();
  if (committed) return {};
  if (!moves) return std::unexpected(database_failure(committed.error()));
  // The same call with the ends swapped: after a move from A to B, it sets B back to A. If that
  // fails too, `main` is at B while the database was not committed, which is the one case that
  // gets the special error.
  if (!update_ref(engine, repository, "refs/heads/main", from, to)) return std::unexpected(acceptance_rollback_error());
  return std::unexpected(database_failure(committed.error()));
}

// The reference is resolved to a commit before the project change begins, so a bad body or an
// unknown reference fails without any write.
std::expected<Json, ApiError> create_version(CorvanaStore& store, std::string_view project_id, const Json& body) {
  TRY(check_body_keys(body, {"revision", "at", "label", "summary", "actor"}));
  const auto revision = TRY(require_body_revision(body));
  auto label = TRY(parse_version_label(body_member(body, "label")));
  const std::string summary = body_text(body, "summary", 2000);
  auto actor = TRY(parse_actor(store.default_actor(), body));
  const Json* at = body_member(body, "at");
  // A missing `at`, or one that is not text, means the accepted commit.
  const std::string reference = at && at->is_string() ? at->get<std::string>() : "accepted";
  auto commit = TRY(resolve_revision(store, project_id, reference));
  const GitEngine& engine = TRY(require_git_engine(store));

  auto change = TRY(begin_project_change(store, project_id, revision));
  std::optional<std::string> contribution_id;
  // 13 is the length of "contribution:", so "contribution:ab12" yields "ab12". Other kinds of
  // reference leave the version without a contribution.
  if (reference.starts_with("contribution:")) contribution_id = reference.substr(13);
  auto version = TRY(record_version(store, change.connection(), engine, change.project().id, commit, label, summary,
                                    contribution_id, actor));
  TRY(bump_project_revision(change.connection(), change.project().id));
  change.release_connection();
  auto detail = TRY(read_project_detail(store, project_id));
  detail["version"] = version.id;
  return detail;
}

// The label changes on the row only; the commit and its ref stay as they are. The body may not
// name an actor, so the event carries the store's default one.
std::expected<Json, ApiError> label_version(CorvanaStore& store, std::string_view project_id,
                                            std::string_view version_id, const Json& body) {
  TRY(check_body_keys(body, {"label", "revision"}));
  const auto revision = TRY(require_body_revision(body));
  auto label = TRY(parse_version_label(body_member(body, "label")));

  auto change = TRY(begin_project_change(store, project_id, revision));
  auto& connection = change.connection();
  auto version = TRY(read_project_version(connection, version_id, change.project().id));
  TRY(set_version_label(connection, version, label));
  TRY(bump_project_revision(connection, change.project().id));
  TRY(append_project_event(connection, change.project().id, "version.labelled", store.default_actor(),
                           Json{{"versionId", version.id}, {"label", optional_json(label)}}));
  change.release_connection();
  return read_project_detail(store, project_id);
}

// Moves `main` to a recorded version in any direction, back and sideways included; `moved` tells
// the caller which it was.
std::expected<Json, ApiError> accept_version(CorvanaStore& store, std::string_view project_id,
                                             std::string_view version_id, const Json& body) {
  TRY(check_body_keys(body, {"revision"}));
  const auto revision = TRY(require_body_revision(body));
  const GitEngine& engine = TRY(require_git_engine(store));

  auto change = TRY(begin_project_change(store, project_id, revision));
  auto& connection = change.connection();
  const Project& project = change.project();
  auto version = TRY(read_project_version(connection, version_id, project.id));
  const auto repository = project_repository_path(store.root(), project.id);
  auto main = TRY(accepted_commit(engine, repository));
  // Worked out before the move, since afterwards `main` and the version would be the same commit.
  // The event and the answer both use this value.
  const std::string_view moved = relation_of(engine, repository, main, version.commit_sha);
  // The accepted version, the new revision and the event are written inside the transaction of
  // `commit_acceptance`, so none of them remains if the ref cannot be moved. The lambda runs
  // before that call returns, which is why it may capture by reference.
  TRY(commit_acceptance(connection, engine, repository, main, version.commit_sha, [&]() -> std::expected<void, ApiError> {
    TRY(or_database_failure(
        connection.execute("UPDATE corvana_projects SET accepted_version_id=? WHERE id=?", version.id, project.id)));
    TRY(bump_project_revision(connection, project.id));
    return append_project_event(connection, project.id, "version.accepted", store.default_actor(),
                                Json{{"versionId", version.id},
                                     {"commit", version.commit_sha},
                                     {"label", optional_json(version.label)},
                                     {"moved", moved},
                                     {"from", main}});
  }));
  change.release_connection();
  auto detail = TRY(read_project_detail(store, project_id));
  detail["moved"] = moved;
  return detail;
}

}  // namespace elvast::corvana
