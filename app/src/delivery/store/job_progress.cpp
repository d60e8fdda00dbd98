/*
 * Writes a job's row from its insert to its end and adds the matching events to the job's log.
 * Activity is a JSON object kept in one column, so a change to it reads the stored text, merges in
 * memory and writes the whole back under one hold of the store's lock. The ends go through a
 * shared helper that closes the attempt's active time in the same transaction as the final state.
 * Events are appended after that lock is released, because the append takes it again. The
 * interrupt functions find jobs left going and end them one by one through the ordinary end.
 */
#include "delivery/store/job_progress.h"

#include <algorithm>
#include <limits>

#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "db/db_transaction.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_view.h"

namespace elvast::delivery {
namespace {

// Gives the callers an object to index by key whatever was stored; any other JSON value is dropped
// for an empty object.
Json as_object(Json value) { return value.is_object() ? std::move(value) : Json::object(); }

DbResult<Json> read_activity(DbConnection& connection, std::string_view job_id) {
  auto text = TRY(query_optional(connection, "SELECT activity FROM jobs WHERE id=?1",
                                 [](const DbRow& row) { return row.optional_text(0); }, job_id));
  // The outer optional is empty when the job has no row, the inner one when the column is NULL.
  // Both read as an empty object, as does text that does not parse, so this cannot tell whether a
  // job exists.
  if (!text || !*text) return Json::object();
  return as_object(parse_stored_json(**text));
}

std::int64_t saturating_difference(std::int64_t end, std::int64_t start) {
  std::int64_t difference = 0;
  // Signed overflow is undefined in C++, hence the builtin. The difference overflows upwards only
  // when end is the larger, so comparing the two picks the limit: the int64 maximum minus -1 gives
  // the maximum.
  if (__builtin_sub_overflow(end, start, &difference)) {
    return end > start ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return difference;
}

std::int64_t former_active_ms(const Json& totals) {
  if (!totals.is_object() || !totals.contains("activeMs")) return 0;
  const Json& value = totals["activeMs"];
  // A count stored as a fraction or a string is not converted; it counts as 0 and the total starts
  // afresh.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return 0;
}

// Closes the attempt's active time and writes the job's end in one
// transaction, so a failed end never leaves the time counted without the end
// (which the next end would count again).
template <typename Update>
DbResult<void> close_and_update(DeliveryStore& store, std::string_view job_id, Update update) {
  DbLock held = store.lock();
  DbConnection& connection = held.connection();
  // Takes SQLite's write lock before the activity is read, so no other connection can change it
  // between the read and the update.
  DbTransaction transaction = TRY(DbTransaction::begin_immediate(connection));
  // One timestamp serves both the closed attempt and the row's end, so the two agree exactly.
  const std::string now = now_timestamp();
  Json activity = close_activity(TRY(read_activity(connection, job_id)), now);
  TRY(connection.execute("UPDATE jobs SET activity=?1 WHERE id=?2", compact_json(activity), job_id));
  // Runs inside the open transaction: if it fails, the early return skips the commit and the
  // activity written above is not kept.
  TRY(update(connection, now));
  return transaction.commit();
}

// The model, effort, policy, executable and blocker are not compared. A repeat that differs only
// in those is answered with the job as first stored.
bool same_request(const Job& job, const JobInsert& insert) {
  return job.project_id == insert.project_id && job.kind == insert.kind && job.prompt == insert.prompt &&
         job.name == insert.name && job.bases == insert.bases;
}

// Keeps two cases apart: no value stores SQL NULL, while a JSON null that is present stores the
// text "null".
std::optional<std::string> optional_json_text(const std::optional<Json>& value) {
  if (!value) return std::nullopt;
  return compact_json(*value);
}

}  // namespace

// The merge is one level deep. Patching {"a":1,"b":{"x":1}} with {"a":null,"b":{"y":2}} gives
// {"b":{"y":2}}: "a" is removed and "x" is lost with the old "b". A patch that is not an object
// changes nothing.
Json merge_activity(Json activity, const Json& patch) {
  activity = as_object(std::move(activity));
  if (!patch.is_object()) return activity;
  for (const auto& [key, value] : patch.items()) {
    if (value.is_null()) {
      activity.erase(key);
    } else {
      activity[key] = value;
    }
  }
  return activity;
}

// Adds the attempt's duration to the running total and marks the attempt ended. With a former
// total of 500 and times 1,500 ms apart, the attempt gets activeMs 1500 and the total becomes
// 2000. When a time is missing or does not parse, neither is touched.
Json close_activity(Json activity, std::string_view end_time) {
  activity = as_object(std::move(activity));
  // These pointers reach into activity itself, so they are read for the last time before the
  // writes below begin.
  const Json* attempt = activity.contains("attempt") ? &activity["attempt"] : nullptr;
  const Json* started = attempt && attempt->is_object() && attempt->contains("startedAt") ? &(*attempt)["startedAt"]
                                                                                          : nullptr;
  auto start = started && started->is_string() ? parse_utc_timestamp(started->get<std::string>()) : std::nullopt;
  auto end = parse_utc_timestamp(end_time);
  // An attempt is counted once: a job ended again (a stop racing the
  // runner's own end) must not add the same active time a second time.
  if (attempt && attempt->is_object() && attempt->contains("endedAt")) start.reset();
  // An attempt or totals of another shape cannot carry the times: they are
  // left as they are rather than overwritten.
  const bool totals_usable = !activity.contains("totals") || activity["totals"].is_null() ||
                             activity["totals"].is_object();
  if (start && end && totals_usable) {
    const std::int64_t duration = saturating_difference(*end, *start);
    // Indexing inserts a null when the key is absent, so missing and null totals both become an
    // empty object on the next line.
    Json& totals = activity["totals"];
    if (totals.is_null()) totals = Json::object();
    std::int64_t total = 0;
    // A sum overflows only when both parts have the same sign, so the sign of the duration alone
    // tells which limit to store.
    if (__builtin_add_overflow(former_active_ms(totals), duration, &total)) {
      total = duration > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    totals["activeMs"] = total;
    // This key is what makes a later call skip the attempt. It has to be written together with the
    // total, or the same time would be added twice.
    activity["attempt"]["endedAt"] = end_time;
    activity["attempt"]["activeMs"] = duration;
  }
  // An ended job waits for nothing, so this goes even when no time could be counted.
  activity.erase("waiting");
  return activity;
}

// Can be repeated with the same id: the first call inserts the row, a later one leaves it alone
// and answers from it. The job is read back in both cases, so the answer shows what is stored
// rather than what was passed in.
std::expected<Json, ApiError> insert_job(DeliveryStore& store, const JobInsert& insert, std::string_view job_id) {
  const std::string now = now_timestamp();
  const bool blocked = insert.blocker.has_value();
  std::string state(blocked ? kJobBlocked : kJobQueued);
  std::string message(kWaitingForRunner);
  if (blocked) {
    // The key is checked first because indexing a const Json with a missing key is undefined. The
    // conditional yields a temporary, which the const reference keeps alive to the end of the
    // block.
    const Json& text = insert.blocker->is_object() && insert.blocker->contains("message")
                           ? (*insert.blocker)["message"]
                           : Json();
    message = text.is_string() ? text.get<std::string>() : "Blocked before it started.";
  }
  // Holds the number of rows changed: 1 for a new job, 0 when the id was taken and the conflict
  // clause skipped the insert.
  const std::int64_t inserted = TRY(or_database_failure([&] {
    DbLock held = store.lock();
    return held.connection().execute(
        "INSERT INTO jobs(id, project_id, kind, prompt, name, bases, state, phase, message, blocker, model, effort, "
        "policy, claude_exe, created_at, updated_at)\n"
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15) ON CONFLICT(id) DO NOTHING",
        job_id, insert.project_id, insert.kind, insert.prompt, insert.name, compact_json(Json(insert.bases)), state,
        state, message, optional_json_text(insert.blocker), insert.model, insert.effort, compact_json(insert.policy),
        insert.claude_exe, now);
  }()));
  // Only the call that made the row logs "created", so a repeated request adds no second event.
  if (inserted > 0) {
    TRY(append_job_event(store, job_id, "created", Json{{"kind", insert.kind}, {"state", state}}));
  }
  Job job = TRY(get_job(store, job_id));
  // After a fresh insert this compares the job with its own request; it matters when the id was
  // already there.
  if (!same_request(job, insert)) {
    return std::unexpected(api_error(409, "This reserved job ID belongs to a different request."));
  }
  return job_json(store, job);
}

std::expected<Json, ApiError> insert_new_job(DeliveryStore& store, const JobInsert& insert) {
  return insert_job(store, insert, new_job_id());
}

// An id without a row changes nothing and still succeeds, since the number of changed rows is not
// looked at. The usage, activity and progress updates behave the same way.
std::expected<void, ApiError> set_job_session(DeliveryStore& store, std::string_view job_id,
                                              std::string_view session_id, std::string_view model,
                                              std::string_view permission_mode) {
  DbLock held = store.lock();
  TRY(or_database_failure(held.connection().execute(
      "UPDATE jobs SET session_id=?1, model=?2, permission_mode=?3, updated_at=?4 WHERE id=?5", session_id, model,
      permission_mode, now_timestamp(), job_id)));
  return {};
}

// Replaces the stored usage whole, unlike activity, which is merged.
std::expected<void, ApiError> set_job_usage(DeliveryStore& store, std::string_view job_id, const Json& usage) {
  DbLock held = store.lock();
  TRY(or_database_failure(held.connection().execute("UPDATE jobs SET usage=?1, updated_at=?2 WHERE id=?3",
                                                    compact_json(usage), now_timestamp(), job_id)));
  return {};
}

std::expected<void, ApiError> set_job_activity(DeliveryStore& store, std::string_view job_id, const Json& patch) {
  // Held from the read to the write, so another patch made through this store cannot land in
  // between and be overwritten.
  DbLock held = store.lock();
  DbConnection& connection = held.connection();
  Json merged = merge_activity(TRY(or_database_failure(read_activity(connection, job_id))), patch);
  TRY(or_database_failure(connection.execute("UPDATE jobs SET activity=?1, updated_at=?2 WHERE id=?3",
                                             compact_json(merged), now_timestamp(), job_id)));
  return {};
}

std::expected<void, ApiError> update_job_progress(DeliveryStore& store, std::string_view job_id,
                                                  std::string_view state, std::string_view phase,
                                                  std::string_view message, const std::vector<Json>& pending,
                                                  const Json& activity_patch) {
  const std::optional<std::string> pending_text =
      pending.empty() ? std::nullopt : std::optional(compact_json(Json(pending)));
  {
    // The block ends the hold before the event is appended below, since append_job_event locks the
    // store itself.
    DbLock held = store.lock();
    DbConnection& connection = held.connection();
    TRY(or_database_failure(connection.execute_batch("BEGIN DEFERRED")));
    // Gathers a failure of the read, the update or the commit into one result, so a single
    // rollback covers them all and the connection is not left inside an open transaction.
    auto changed = [&]() -> DbResult<void> {
      Json merged = merge_activity(TRY(read_activity(connection, job_id)), activity_patch);
      TRY(connection.execute(
          "UPDATE jobs SET state=?1, phase=?2, message=?3, pending=?4, activity=?5, updated_at=?6 WHERE id=?7", state,
          phase, message, pending_text, compact_json(merged), now_timestamp(), job_id));
      return connection.execute_batch("COMMIT");
    }();
    if (!changed) {
      ignore_failure(connection.execute_batch("ROLLBACK"),
                     "the failed change is the one reported; SQLite ends the transaction on the next BEGIN");
      return std::unexpected(database_failure(changed.error()));
    }
  }
  TRY(append_job_event(store, job_id, "phase", Json{{"message", message}, {"phase", phase}, {"state", state}}));
  return {};
}

// Clears pending and the runner's pid along with setting the state, so an ended job no longer asks
// for anything or counts as held by a runner. Passing no blocker stores NULL and so removes an
// earlier one.
std::expected<void, ApiError> end_job(DeliveryStore& store, std::string_view job_id, std::string_view state,
                                      std::string_view message, const std::optional<Json>& blocker) {
  TRY(or_database_failure(close_and_update(store, job_id, [&](DbConnection& connection, const std::string& now) {
    return connection.execute(
        "UPDATE jobs SET state=?1, phase=?1, message=?2, blocker=?3, pending=NULL, runner_pid=NULL, ended_at=?4, "
        "updated_at=?4 WHERE id=?5",
        state, message, optional_json_text(blocker), now, job_id);
  })));
  // The event has a blocker member even without a blocker; it is then null.
  TRY(append_job_event(store, job_id, "ended",
                       Json{{"blocker", blocker.value_or(Json())}, {"message", message}, {"state", state}}));
  return {};
}

// An end of its own kind: it also stores the release id and clears the blocker, and it logs
// "released" instead of "ended". A reader of the log that looks for a job's end has to know both.
std::expected<void, ApiError> mark_job_released(DeliveryStore& store, std::string_view job_id,
                                                std::string_view release_id, std::string_view release_name) {
  const std::string message = "Release \u201c" + std::string(release_name) + "\u201d is ready.";
  TRY(or_database_failure(close_and_update(store, job_id, [&](DbConnection& connection, const std::string& now) {
    return connection.execute(
        "UPDATE jobs SET state='released', phase='released', message=?1, release_id=?2, blocker=NULL, "
        "pending=NULL, runner_pid=NULL, ended_at=?3, updated_at=?3 WHERE id=?4",
        message, release_id, now, job_id);
  })));
  TRY(append_job_event(store, job_id, "released", Json{{"name", release_name}, {"releaseId", release_id}}));
  return {};
}

std::expected<std::int64_t, ApiError> interrupt_orphaned_jobs(DeliveryStore& store,
                                                              std::optional<std::int64_t> runner_pid) {
  // The ids are collected first and the lock released, because end_job takes it again for each
  // job. In the query, IS NOT also compares NULL: with pid 7, jobs of pid 8 or of none match; with
  // no pid given, all running or waiting jobs do.
  const std::vector<std::string> ids = TRY(or_database_failure([&] {
    DbLock held = store.lock();
    return query_text_column(held.connection(),
                             "SELECT id FROM jobs WHERE state IN ('running','waiting-input') AND "
                             "(runner_pid IS NULL OR runner_pid IS NOT ?1) ORDER BY created_at, id",
                             runner_pid);
  }()));
  std::int64_t ended = 0;
  for (const std::string& id : ids) {
    // The first failure stops the loop and the count is lost, but jobs already ended stay so. The
    // rest still match the query, so a later call picks them up.
    TRY(end_job(store, id, kJobInterrupted, kOrphanedJobMessage, std::nullopt));
    ++ended;
  }
  return ended;
}

std::expected<std::int64_t, ApiError> interrupt_jobs_without_thread(DeliveryStore& store, std::int64_t runner_pid,
                                                                    const std::vector<std::string>& going) {
  // The plain equality never matches a NULL pid, so jobs that no runner holds are left to
  // interrupt_orphaned_jobs.
  const std::vector<std::string> ids = TRY(or_database_failure([&] {
    DbLock held = store.lock();
    return query_text_column(held.connection(),
                             "SELECT id FROM jobs WHERE state IN ('running','waiting-input') AND runner_pid=?1 "
                             "ORDER BY created_at, id",
                             runner_pid);
  }()));
  std::int64_t ended = 0;
  for (const std::string& id : ids) {
    // A job in this list still has a thread that will write its end, so it is passed over and not
    // counted.
    if (std::find(going.begin(), going.end(), id) != going.end()) continue;
    TRY(end_job(store, id, kJobInterrupted, kJobWithoutThreadMessage, std::nullopt));
    ++ended;
  }
  return ended;
}

}  // namespace elvast::delivery
