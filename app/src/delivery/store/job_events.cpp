/*
 * Stores a job's events and requests in SQLite tables and reads them back in seq order. An append
 * shrinks oversized data, inserts it, and on some seqs prunes that job's old rows in the same hold
 * of the lock. A read takes a cursor and returns the next one, so a caller goes on by passing the
 * returned cursor back; waiting is a polling loop over that read. Requests are consumed instead:
 * taking them stamps taken_at in the transaction that read them.
 */
#include "delivery/store/job_events.h"

#include <algorithm>

#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "db/db_transaction.h"

namespace elvast::delivery {
namespace {

Json clip_top_level_strings(const Json& data) {
  Json copy = data;
  for (auto& [key, value] : copy.items()) {
    if (!value.is_string()) continue;
    const auto& text = value.get_ref<const std::string&>();
    // The byte size decides whether to cut, but the cut counts characters. 2,000 three-byte
    // characters are 6,000 bytes, so they enter here, keep all their characters and still gain the
    // ellipsis.
    if (text.size() > kEventStringClip) value = first_chars(text, kEventStringClip) + "\u2026";
  }
  return copy;
}

DbResult<std::int64_t> insert_event(DbConnection& connection, std::string_view job_id, std::string_view kind,
                                    const std::string& text) {
  TRY(connection.execute("INSERT INTO job_events(job_id, kind, data, created_at) VALUES(?1, ?2, ?3, ?4)", job_id,
                         kind, text, now_timestamp()));
  // The rowid serves as the event's seq. It belongs to the connection's latest insert, so the
  // caller must hold the lock over both calls or it could get another event's seq.
  return connection.last_insert_rowid();
}

}  // namespace

std::string event_data_text(const Json& data) {
  std::string text = compact_json(data);
  if (text.size() <= kEventDataLimit) return text;
  // Arrays and bare strings have no members to clip and go straight to the marker. An object can
  // end there too: five strings clipped to 4,000 ASCII characters still exceed 16,384 bytes.
  if (data.is_object()) {
    text = compact_json(clip_top_level_strings(data));
    if (text.size() <= kEventDataLimit) return text;
  }
  return R"({"clipped":true})";
}

std::expected<std::int64_t, ApiError> append_job_event(DeliveryStore& store, std::string_view job_id,
                                                       std::string_view kind, const Json& data) {
  // Serialising and clipping happen before the lock is taken, so large data does not hold up other
  // users of the store.
  const std::string text = event_data_text(data);
  DbLock held = store.lock();
  const std::int64_t seq = TRY(or_database_failure(insert_event(held.connection(), job_id, kind, text)));
  // The seq runs across all jobs, while the delete below touches only this one. A job whose
  // appends miss the multiples of 50 can therefore hold more than 600 events for a while.
  if (seq % kEventPruneStride != 0) return seq;
  TRY(or_database_failure(held.connection().execute(
      "DELETE FROM job_events WHERE job_id=?1 AND seq NOT IN "
      "(SELECT seq FROM job_events WHERE job_id=?1 ORDER BY seq DESC LIMIT ?2)",
      job_id, kEventRetention)));
  return seq;
}

std::expected<JobEvents, ApiError> job_events_after(DeliveryStore& store, std::string_view job_id,
                                                    std::int64_t after, std::uint64_t limit) {
  limit = std::clamp<std::uint64_t>(limit, 1, kEventReadLimit);
  JobEvents read{.events = {}, .cursor = after};
  read.events = TRY(or_database_failure([&] {
    DbLock held = store.lock();
    return query_rows(held.connection(),
                      "SELECT seq, kind, data, created_at FROM job_events WHERE job_id=?1 AND seq>?2 "
                      "ORDER BY seq LIMIT ?3",
                      job_event_json, job_id, after, limit);
  }()));
  // Rows come in ascending seq, so the last one is the furthest read. An empty read keeps the
  // caller's cursor, so polling never jumps back.
  if (!read.events.empty()) read.cursor = read.events.back()["seq"].get<std::int64_t>();
  return read;
}

std::expected<JobEvents, ApiError> wait_for_job_events(DeliveryStore& store, std::string_view job_id,
                                                       std::int64_t after, std::chrono::milliseconds timeout,
                                                       Clock& clock) {
  const Clock::Instant deadline = clock.now() + timeout;
  while (true) {
    JobEvents read = TRY(job_events_after(store, job_id, after, kEventWaitBatch));
    // The deadline is tested after the read, so events that arrived during the last pause are
    // still returned. A 300 ms timeout reads at about 0, 200 and 400 ms.
    if (!read.events.empty() || clock.now() >= deadline) return read;
    clock.sleep_for(kEventWaitPause);
  }
}

std::expected<void, ApiError> add_job_request(DeliveryStore& store, std::string_view job_id, std::string_view kind,
                                              const Json& data) {
  // Request data is stored whole, without the size limit that events have.
  const std::string text = compact_json(data);
  DbLock held = store.lock();
  TRY(or_database_failure(held.connection().execute(
      "INSERT INTO job_requests(job_id, kind, data, created_at) VALUES(?1, ?2, ?3, ?4)", job_id, kind, text,
      now_timestamp())));
  return {};
}

std::expected<std::vector<JobRequest>, ApiError> take_job_requests(DeliveryStore& store, std::string_view job_id) {
  struct Untaken {
    std::int64_t seq;
    std::string kind;
    std::string data;
  };
  DbLock held = store.lock();
  DbConnection& connection = held.connection();
  // One transaction, so a failure half way leaves every request untaken for
  // the next call instead of marking some taken that nobody received.
  auto transaction = TRY(or_database_failure(DbTransaction::begin_immediate(connection)));
  // The rows are collected before the first update, so no query is still stepping through the
  // table while taken_at changes.
  auto rows = TRY(or_database_failure(query_rows(
      connection, "SELECT seq, kind, data FROM job_requests WHERE job_id=?1 AND taken_at IS NULL ORDER BY seq",
      [](const DbRow& row) -> DbResult<Untaken> {
        const auto seq = TRY(row.integer(0));
        auto kind = TRY(row.text(1));
        auto data = TRY(row.text(2));
        return Untaken{seq, std::move(kind), std::move(data)};
      },
      job_id)));
  std::vector<JobRequest> requests;
  for (const Untaken& row : rows) {
    TRY(or_database_failure(
        connection.execute("UPDATE job_requests SET taken_at=?1 WHERE seq=?2", now_timestamp(), row.seq)));
    requests.push_back(JobRequest{row.kind, parse_stored_json(row.data)});
  }
  // The requests are handed out only once the commit has succeeded; after a failed one the caller
  // gets the error and no requests.
  TRY(or_database_failure(transaction.commit()));
  return requests;
}

}  // namespace elvast::delivery
