/*
 * Tests the event log and the request queue against a real store, with raw SQL where a state is
 * hard to reach through the functions. The expected seqs depend on the order of inserts within a
 * test, since all jobs share one numbering. The waiting test runs the reader on a second thread
 * and moves a manual clock, so its steps do not depend on real time.
 */
#include "delivery/store/job_events.h"

#include <gtest/gtest.h>

#include <thread>

#include "db/db_query.h"
#include "delivery/store/store_test_fixture.h"

namespace elvast::delivery {
namespace {

using testing::DeliveryStoreTest;

// An object whose compact text is exactly `bytes` long: {"t":"xxx…"}.
Json data_of_size(std::size_t bytes) { return Json{{"t", std::string(bytes - 8, 'x')}}; }

TEST(EventData, ClipsOnlyWhatIsTooLong) {
  // The wrapper {"t":""} takes 8 bytes, so 16,376 letters give exactly 16,384: the largest text
  // that is stored unchanged.
  EXPECT_EQ(event_data_text(data_of_size(16384)).size(), 16384u);
  struct Case {
    const char* name;
    Json data;
    std::string expected_member;
  };
  const std::string long_ascii(16384, 'a');
  const std::string exactly(4000, 'b');
  std::string wide;
  for (int i = 0; i < 6000; ++i) wide += "\u20ac";  // 18,000 bytes, 6,000 characters
  std::string wide_short;
  for (int i = 0; i < 2000; ++i) wide_short += "\u20ac";
  // Each object is over the limit, so clipping runs in all the cases. A string of exactly 4,000
  // bytes stays as it is, 6,000 euro signs are cut to 4,000 (12,000 bytes), and 2,000 of them keep
  // their length but gain the ellipsis because they exceed 4,000 bytes.
  std::vector<Case> cases = {
      {"ascii", Json{{"a", long_ascii}}, std::string(4000, 'a') + "\u2026"},
      {"exact", Json{{"a", exactly}, {"b", long_ascii}}, exactly},
      {"characters", Json{{"a", wide}}, wide.substr(0, 12000) + "\u2026"},
      {"few characters", Json{{"a", wide_short}, {"b", long_ascii}}, wide_short + "\u2026"},
  };
  for (const Case& c : cases) {
    Json stored = Json::parse(event_data_text(c.data));
    EXPECT_EQ(stored["a"], c.expected_member) << c.name;
  }
  // Nested strings are not clipped, so this object stays too long.
  Json nested{{"deep", {{"a", long_ascii}}}};
  EXPECT_EQ(event_data_text(nested), R"({"clipped":true})");
  // Neither an array nor a bare string has top-level members to clip, so both become the marker.
  EXPECT_EQ(event_data_text(Json::array({long_ascii})), R"({"clipped":true})");
  EXPECT_EQ(event_data_text(Json(long_ascii)), R"({"clipped":true})");
}

TEST_F(DeliveryStoreTest, EventsAreReadAfterACursorWithClampedLimits) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(append_job_event(*store_, "job_a", "phase", Json{{"i", i}}));
  ASSERT_TRUE(append_job_event(*store_, "job_b", "phase", Json::object()));
  // The limit of 0 is raised to 1, so one event comes back rather than none.
  auto one = job_events_after(*store_, "job_a", 0, 0);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->events.size(), 1u);
  // The time varies from run to run, so it is copied from the result; the rest of the text is
  // compared literally, including the key order.
  EXPECT_EQ(one->events[0].dump(), R"({"at":)" + one->events[0]["at"].dump() + R"(,"data":{"i":0},"kind":"phase","seq":1})");
  // Only seqs 2 and 3 are left for this job; seq 4 belongs to job_b and must not move the cursor.
  auto rest = job_events_after(*store_, "job_a", one->cursor, 5000);
  ASSERT_EQ(rest->events.size(), 2u);
  EXPECT_EQ(rest->cursor, 3);
  auto none = job_events_after(*store_, "job_a", rest->cursor, 10);
  EXPECT_TRUE(none->events.empty());
  EXPECT_EQ(none->cursor, 3);
}

TEST_F(DeliveryStoreTest, EventWithUnreadableDataReadsNull) {
  // Inserted directly, because append_job_event could not produce text that is not JSON.
  sql("INSERT INTO job_events(job_id, kind, data, created_at) VALUES('job_a', 'odd', '{nope', 't')");
  auto read = job_events_after(*store_, "job_a", 0, 10);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->events[0]["data"].is_null());
  EXPECT_EQ(read->events[0]["kind"], "odd");
  EXPECT_EQ(read->events[0]["at"], "t");
}

TEST_F(DeliveryStoreTest, PruningKeepsTheNewest600OnEvery50thSeq) {
  // 649 events of one job and one of another: seq 650 is a multiple of 50.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<649) "
      "INSERT INTO job_events(job_id, kind, data, created_at) SELECT 'job_a', 'k', '{}', 't' FROM n");
  ASSERT_EQ(append_job_event(*store_, "job_b", "k", Json::object()).value(), 650);
  EXPECT_EQ(job_events_after(*store_, "job_a", 0, 1000)->events.size(), 649u);  // only job_b was pruned
  // These 49 rows take seqs 651 to 699, so the next append gets 700 and prunes job_a.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<49) "
      "INSERT INTO job_events(job_id, kind, data, created_at) SELECT 'job_a', 'k', '{}', 't' FROM n");
  ASSERT_EQ(append_job_event(*store_, "job_a", "k", Json::object()).value(), 700);
  // job_a now has 649 + 49 + 1 = 699 events, so the oldest 99 go and seq 100 becomes the first.
  auto kept = job_events_after(*store_, "job_a", 0, 1000);
  ASSERT_EQ(kept->events.size(), 600u);
  EXPECT_EQ(kept->events.front()["seq"], 100);  // seq 650 is job_b's
  EXPECT_EQ(kept->events.back()["seq"], 700);
}

TEST_F(DeliveryStoreTest, WaitingEndsOnANewEventOrTheDeadline) {
  ManualClock clock;
  auto immediate = wait_for_job_events(*store_, "job_a", 0, std::chrono::milliseconds(0), clock);
  ASSERT_TRUE(immediate);
  EXPECT_TRUE(immediate->events.empty());

  // Starts as a failure, so the later check passes only if the thread has stored a result.
  std::expected<JobEvents, ApiError> waited = std::unexpected(ApiError{});
  std::thread waiter([&] { waited = wait_for_job_events(*store_, "job_a", 0, std::chrono::seconds(1), clock); });
  // Once the waiter sleeps, its first read has found nothing, so the event appended next can only
  // be seen by the read after the pause.
  ASSERT_TRUE(clock.wait_for_sleeps(1));
  ASSERT_TRUE(append_job_event(*store_, "job_a", "phase", Json::object()));
  clock.advance(std::chrono::milliseconds(200));
  waiter.join();
  ASSERT_TRUE(waited);
  EXPECT_EQ(waited->events.size(), 1u);

  std::thread timing_out([&] { waited = wait_for_job_events(*store_, "job_a", 1, std::chrono::milliseconds(300), clock); });
  // The clock's count of sleeps continues from the first waiter, hence 2 and 3. The reads fall at
  // 0, 200 and 400 ms, and only the last is past the 300 ms deadline.
  for (int sleeps = 2; sleeps <= 3; ++sleeps) {
    ASSERT_TRUE(clock.wait_for_sleeps(sleeps));
    clock.advance(std::chrono::milliseconds(200));
  }
  timing_out.join();
  EXPECT_TRUE(waited->events.empty());
  EXPECT_EQ(waited->cursor, 1);
}

TEST_F(DeliveryStoreTest, RequestsAreHandedOutOnceInOrder) {
  ASSERT_TRUE(add_job_request(*store_, "job_a", "input", Json{{"text", "go on"}}));
  ASSERT_TRUE(add_job_request(*store_, "job_b", "stop", Json::object()));
  // Text that does not parse must still be handed out, with null data, and must not hold back the
  // other requests.
  sql("INSERT INTO job_requests(job_id, kind, data, created_at) VALUES('job_a', 'stop', 'not json', 't')");
  auto taken = take_job_requests(*store_, "job_a");
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->size(), 2u);
  EXPECT_EQ((*taken)[0].kind, "input");
  EXPECT_EQ((*taken)[0].data, (Json{{"text", "go on"}}));
  EXPECT_EQ((*taken)[1].kind, "stop");
  EXPECT_TRUE((*taken)[1].data.is_null());
  // A second take finds nothing for job_a, while job_b's request was left untouched by the first.
  EXPECT_TRUE(take_job_requests(*store_, "job_a")->empty());
  EXPECT_EQ(take_job_requests(*store_, "job_b")->size(), 1u);
}

}  // namespace
}  // namespace elvast::delivery
