/*
 * Opens the delivery database, brings its schema up to date and turns rows into Job values and
 * event JSON. Opening runs the schema batch and then the column migration before any store object
 * exists, so readers can rely on every column being there. Lookups hold the store's lock for one
 * query and then decide between a database error, a 404 and the job. Damaged JSON is softened to
 * null, absent or an empty list, while a column of the wrong type fails the read.
 */
#include "delivery/store/delivery_store.h"

#include <system_error>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/store_failures.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "db/db_schema.h"

namespace elvast::delivery {
namespace {

// How long a statement waits for a lock held by another connection before it fails as busy: 10
// seconds. The wait is needed because two processes write to this file.
constexpr std::chrono::milliseconds kBusyTimeout{10000};

// Every statement is idempotent, so a batch cut short runs again in full at
// the next open. `activity` is never declared here: the migration below adds
// it, which keeps it the last column of old and new files alike.
constexpr std::string_view kSchema = R"sql(
PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;
CREATE TABLE IF NOT EXISTS jobs(
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  prompt TEXT NOT NULL,
  name TEXT,
  bases TEXT NOT NULL DEFAULT '[]',
  state TEXT NOT NULL,
  phase TEXT NOT NULL DEFAULT 'queued',
  message TEXT NOT NULL DEFAULT '',
  release_id TEXT,
  blocker TEXT,
  pending TEXT,
  contribution_id TEXT,
  session_id TEXT,
  model TEXT,
  effort TEXT,
  permission_mode TEXT,
  policy TEXT NOT NULL DEFAULT 'null',
  claude_exe TEXT,
  usage TEXT NOT NULL DEFAULT 'null',
  attempts INTEGER NOT NULL DEFAULT 0,
  runner_pid INTEGER,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  started_at TEXT,
  ended_at TEXT
);
CREATE INDEX IF NOT EXISTS jobs_project ON jobs(project_id, created_at);
CREATE TABLE IF NOT EXISTS job_events(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  data TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS job_events_job ON job_events(job_id, seq);
CREATE TABLE IF NOT EXISTS job_requests(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  data TEXT NOT NULL,
  created_at TEXT NOT NULL,
  taken_at TEXT
);
CREATE TABLE IF NOT EXISTS runner(
  id INTEGER PRIMARY KEY CHECK(id=1),
  pid INTEGER NOT NULL,
  started_at TEXT NOT NULL,
  heartbeat_at TEXT NOT NULL,
  heartbeat_unix INTEGER NOT NULL
);
)sql";

// The order matters: the batch makes sure `jobs` exists, and only then can the column be added. On
// an old file CREATE TABLE IF NOT EXISTS leaves the table as it is, so the second step is what
// gives it `activity`. A failure in either step returns the error and closes the connection.
DbResult<DbConnection> open_connection(const std::filesystem::path& file) {
  auto connection = DbConnection::open(file, DbOpenOptions{.busy_timeout = kBusyTimeout});
  if (!connection) return connection;
  if (auto done = connection->execute_batch(kSchema); !done) return std::unexpected(std::move(done).error());
  if (auto done = add_column_if_missing(*connection, "jobs", "activity", "TEXT NOT NULL DEFAULT 'null'"); !done) return std::unexpected(std::move(done).error());
  return connection;
}

// All or nothing: '["a","b"]' gives both names, but '["a",3]' gives an empty list and not just
// "a". Text that does not parse or is not an array also gives an empty list.
std::vector<std::string> parse_bases(std::string_view text) {
  Json value = parse_stored_json(text);
  std::vector<std::string> bases;
  if (!value.is_array()) return bases;
  for (const Json& item : value) {
    if (!item.is_string()) return {};
    bases.push_back(item.get<std::string>());
  }
  return bases;
}

// Absent for NULL, for text that does not parse and for JSON null.
std::optional<Json> optional_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  Json value = parse_stored_json(*text);
  if (value.is_null()) return std::nullopt;
  return value;
}

}  // namespace

bool is_active_job_state(std::string_view state) {
  return state == kJobQueued || state == kJobRunning || state == kJobWaitingInput;
}

// No state is in both groups, and `released` is in neither: the runner owes it nothing and it
// cannot be queued again. A text that is no known state is in neither as well.
bool is_resumable_job_state(std::string_view state) {
  return state == kJobBlocked || state == kJobInterrupted || state == kJobFailed || state == kJobCanceled;
}

Json parse_stored_json(std::string_view text) {
  auto value = read_json(text);
  // Broken text and a stored JSON null come out the same, so callers cannot tell damage from
  // "none".
  if (!value) return Json();
  return std::move(*value);
}

std::string compact_json(const Json& value) {
  auto text = write_json(value);
  // The fallback can still go into the NOT NULL JSON columns and is read back by parse_stored_json
  // as "none".
  if (!text) return "null";
  return std::move(*text);
}

std::expected<DeliveryStoreHandle, ApiError> open_delivery_store(const std::filesystem::path& folder) {
  std::error_code error;
  // A folder that already exists is not an error here. The error_code form reports failure without
  // throwing, so it can be turned into an ApiError.
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(file_failure(error.message()));
  auto connection = TRY(or_database_failure(open_connection(folder / kDeliveryDatabaseName)));
  return std::make_shared<DeliveryStore>(folder, std::move(connection));
}

std::string new_job_id() { return "job_" + new_uuid_simple().substr(0, 24); }

// The first column that is missing or has the wrong type ends the read with its error, and the
// half-filled job is dropped. Taking columns by name keeps this independent of their order in the
// table.
DbResult<Job> read_job_row(const DbRow& row) {
  Job job;
  auto bases = TRY(row.text("bases"));
  auto policy = TRY(row.text("policy"));
  auto usage = TRY(row.text("usage"));
  auto activity = TRY(row.text("activity"));
  job.id = TRY(row.text("id"));
  job.project_id = TRY(row.text("project_id"));
  job.kind = TRY(row.text("kind"));
  job.prompt = TRY(row.text("prompt"));
  job.name = TRY(row.optional_text("name"));
  job.bases = parse_bases(bases);
  job.state = TRY(row.text("state"));
  job.phase = TRY(row.text("phase"));
  job.message = TRY(row.text("message"));
  job.release_id = TRY(row.optional_text("release_id"));
  // For these two columns SQL NULL, broken text and JSON null all become absent, whereas policy,
  // usage and activity below hold a JSON null instead.
  job.blocker = optional_json(TRY(row.optional_text("blocker")));
  job.pending = optional_json(TRY(row.optional_text("pending")));
  job.contribution_id = TRY(row.optional_text("contribution_id"));
  job.session_id = TRY(row.optional_text("session_id"));
  job.model = TRY(row.optional_text("model"));
  job.effort = TRY(row.optional_text("effort"));
  job.permission_mode = TRY(row.optional_text("permission_mode"));
  job.policy = parse_stored_json(policy);
  job.usage = parse_stored_json(usage);
  job.activity = parse_stored_json(activity);
  job.claude_exe = TRY(row.optional_text("claude_exe"));
  job.attempts = TRY(row.integer("attempts"));
  job.runner_pid = TRY(row.optional_integer("runner_pid"));
  job.created_at = TRY(row.text("created_at"));
  job.updated_at = TRY(row.text("updated_at"));
  job.started_at = TRY(row.optional_text("started_at"));
  job.ended_at = TRY(row.optional_text("ended_at"));
  return job;
}

// Columns are taken by position, so the select must keep its order: kind and data are both text,
// and swapping them would not fail the read. Broken data becomes null and the event is still
// returned.
DbResult<Json> job_event_json(const DbRow& row) {
  Json event = Json::object();
  event["seq"] = TRY(row.integer(0));
  event["kind"] = TRY(row.text(1));
  event["data"] = parse_stored_json(TRY(row.text(2)));
  event["at"] = TRY(row.text(3));
  return event;
}

std::expected<Job, ApiError> get_job(DeliveryStore& store, std::string_view job_id) {
  // The lambda limits the lock to the query; it is released before the result is judged. A failed
  // read returns here as a database failure, while a query without a row succeeds with an empty
  // value and becomes the 404 below.
  auto job = TRY(or_database_failure([&] {
    DbLock held = store.lock();
    return query_optional(held.connection(), "SELECT * FROM jobs WHERE id=?1", read_job_row, job_id);
  }()));
  if (!job) return std::unexpected(api_error(404, "That job is not on this computer."));
  return std::move(*job);
}

std::expected<Job, ApiError> get_project_job(DeliveryStore& store, std::string_view project_id,
                                             std::string_view job_id) {
  Job job = TRY(get_job(store, job_id));
  // Checked after the lookup, so an unknown id keeps get_job's message and only an existing job of
  // another project gets this one.
  if (job.project_id != project_id) return std::unexpected(api_error(404, "That job is not in this project."));
  return job;
}

}  // namespace elvast::delivery
