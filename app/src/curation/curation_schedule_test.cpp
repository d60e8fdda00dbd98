/*
 * Pins down the stored review schedule: what the first read creates, how a change of switch or
 * cadence moves the next due time, which bodies are refused and with what words, and what
 * postponing does. The fixture's tests start on a fresh store and pass the time in, so due times
 * are exact texts counted from kNow, 09:00 UTC. Results are mostly read back through schedule(),
 * which writes the row when there is none. A test that needs the row to be absent therefore has to
 * query the table itself.
 */
#include "curation/curation_schedule.h"

#include <gtest/gtest.h>

#include "curation/curation_test_support.h"

namespace elvast::curation {
namespace {

using testing::CurationTest;
using testing::kMinute;
using testing::kNow;

TEST_F(CurationTest, FirstReadMakesTheRowEnabledEveryFifteenMinutes) {
  const Json read = schedule();
  // The whole object is compared, so an added, missing or renamed key fails here. The due time is
  // kNow plus the default 15 minutes.
  EXPECT_EQ(read, (Json{{"id", "review"},
                        {"enabled", true},
                        {"everyMinutes", 15},
                        {"model", nullptr},
                        {"effort", nullptr},
                        {"lastRunAt", nullptr},
                        {"nextDueAt", "2025-03-07T09:15:00.000Z"},
                        {"policy", "curation-1"},
                        {"where",
                         "This computer, while Elvast is open and ChatGPT is connected. No service runs when Elvast is "
                         "closed; a missed review runs once on the next start."},
                        {"cursor", nullptr}}));
  // The comparison above does not depend on key order. The serialized text does: its keys come
  // sorted by name, not in the order written above.
  EXPECT_TRUE(read.dump().starts_with(R"({"cursor":null,"effort":null,"enabled":true,)"));
  // The row stays: a later read keeps the first due time.
  EXPECT_EQ(schedule(kNow + 5 * kMinute).at("nextDueAt"), "2025-03-07T09:15:00.000Z");
}

TEST_F(CurationTest, ScheduleShowsTheCursorOnceThereIsOne) {
  exec("INSERT INTO curation_cursor(account_id,memory_seq,chat_seq,updated_at) VALUES ('me',7,3,'2025-03-07T08:00:00.000Z')");
  // A cursor of another account, with higher numbers, must not show up in the answer for "me", the
  // account the fixture opens the store with.
  exec("INSERT INTO curation_cursor(account_id,memory_seq,chat_seq,updated_at) VALUES ('other',9,9,'x')");
  EXPECT_EQ(schedule().at("cursor"),
            (Json{{"memoryEvents", 7}, {"chatMessages", 3}, {"updatedAt", "2025-03-07T08:00:00.000Z"}}));
}

TEST_F(CurationTest, SwitchAndCadenceMoveTheNextReview) {
  // Makes the row first, so the updates below change a schedule that is already due at 09:15.
  schedule();
  auto update = [&](Json body, std::int64_t now_ms) {
    auto changed = update_curation_schedule(*store_, body, now_ms);
    EXPECT_TRUE(changed) << changed.error().message;
    return changed.value_or(Json());
  };
  // An empty object is a valid body that changes nothing.
  EXPECT_EQ(update(Json::object(), kNow).at("nextDueAt"), "2025-03-07T09:15:00.000Z");
  // Switching off keeps the due time as it was.
  Json off = update({{"enabled", false}}, kNow + kMinute);
  EXPECT_EQ(off.at("enabled"), false);
  EXPECT_EQ(off.at("nextDueAt"), "2025-03-07T09:15:00.000Z");
  // Switching on makes the review due one minute later: 09:02 gives 09:03. The next line shows
  // that this also holds when the switch was already on, as 09:04 gives 09:05.
  EXPECT_EQ(update({{"enabled", true}}, kNow + 2 * kMinute).at("nextDueAt"), "2025-03-07T09:03:00.000Z");
  EXPECT_EQ(update({{"enabled", true}}, kNow + 4 * kMinute).at("nextDueAt"), "2025-03-07T09:05:00.000Z");
  // With both members in one body the interval decides, not the one minute of the switch: 09:00
  // plus 30 minutes is 09:30.
  Json both = update({{"enabled", true}, {"everyMinutes", 30}}, kNow);
  EXPECT_EQ(both.at("everyMinutes"), 30);
  EXPECT_EQ(both.at("nextDueAt"), "2025-03-07T09:30:00.000Z");
  // 5 and 1440 are the two ends of the accepted range. 1440 minutes are one day, so the due time
  // falls at 09:00 on the next date.
  EXPECT_EQ(update({{"everyMinutes", 5}}, kNow).at("everyMinutes"), 5);
  EXPECT_EQ(update({{"everyMinutes", 1440}}, kNow).at("nextDueAt"), "2025-03-08T09:00:00.000Z");
}

TEST_F(CurationTest, RefusedBodiesChangeNothing) {
  // The starting row differs from the defaults, so a refused body that was applied in part would
  // show, such as one whose valid "enabled": true comes with a cadence of 3.
  ASSERT_TRUE(update_curation_schedule(*store_, {{"enabled", false}, {"model", "gpt-5"}}, kNow));
  const Json before = schedule();
  struct Case {
    Json body;
    std::string refusal;
  };
  const std::string cadence = "Review every 5 to 1440 minutes.";
  const std::string name = "Use a plain model or effort name.";
  // The cadences 4 and 1441 lie just outside the range, and 15.0 is refused although its value is
  // whole, because the type must be an integer. Unlike model, neither enabled nor everyMinutes may
  // be null.
  const Case cases[] = {
      {Json::array(), "Set the review on or off, its cadence, model and effort."},
      {{{"enabled", true}, {"extra", 1}}, "Set the review on or off, its cadence, model and effort."},
      {"text", "Set the review on or off, its cadence, model and effort."},
      {{{"enabled", "yes"}}, "enabled is yes or no."},
      {{{"enabled", 1}}, "enabled is yes or no."},
      {{{"enabled", nullptr}}, "enabled is yes or no."},
      {{{"everyMinutes", 4}}, cadence},
      {{{"everyMinutes", 1441}}, cadence},
      {{{"everyMinutes", 15.0}}, cadence},
      {{{"everyMinutes", -5}}, cadence},
      {{{"everyMinutes", nullptr}}, cadence},
      {{{"everyMinutes", "15"}}, cadence},
      {{{"enabled", true}, {"everyMinutes", 3}}, cadence},
      {{{"model", 5}}, name},
      {{{"effort", true}}, name},
      {{{"model", std::string(101, 'a')}}, name},
      {{{"model", "gpt 5"}}, name},
      {{{"model", "modèle"}}, name},
      {{{"model", "fine"}, {"effort", "not fine"}}, name},
  };
  for (const auto& c : cases) {
    // Runs three minutes after the setup, so a due time counted anew from this call would differ
    // from the one in before.
    auto refused = update_curation_schedule(*store_, c.body, kNow + 3 * kMinute);
    ASSERT_FALSE(refused) << c.body.dump();
    EXPECT_EQ(refused.error(), api_error(400, c.refusal)) << c.body.dump();
    EXPECT_EQ(schedule(), before) << c.body.dump();
  }
}

TEST_F(CurationTest, ModelAndEffortNames) {
  auto set = [&](Json body) {
    auto changed = update_curation_schedule(*store_, body, kNow);
    EXPECT_TRUE(changed) << body.dump();
    return changed.value_or(Json());
  };
  // Slash, hyphen, dot, colon, at sign and underscore may all occur in a name, while a space or a
  // non-ASCII letter is refused in the test above.
  Json named = set({{"model", "openai/gpt-5.1:latest@eu_west-1"}, {"effort", ""}});
  EXPECT_EQ(named.at("model"), "openai/gpt-5.1:latest@eu_west-1");
  EXPECT_EQ(named.at("effort"), "");  // an empty text stays a text
  // 100 characters are still accepted; 101 are refused above.
  EXPECT_EQ(set({{"model", std::string(100, 'm')}}).at("model"), std::string(100, 'm'));
  // Null clears the model, while the effort, which this body leaves out, keeps its empty text.
  Json cleared = set({{"model", nullptr}});
  EXPECT_EQ(cleared.at("model"), nullptr);
  EXPECT_EQ(cleared.at("effort"), "");
}

TEST_F(CurationTest, PostponingMovesTheNextReviewOneIntervalAndNeedsNoRow) {
  ASSERT_TRUE(postpone_curation_review(*store_, kNow));
  {
    // Counts rows directly because schedule() would create the missing one. The block lets go of
    // the lock before the store is used again.
    auto lock = store_->lock();
    auto rows = lock.connection().prepare("SELECT count(*) FROM curation_schedule");
    ASSERT_TRUE(rows && *rows->step());
    EXPECT_EQ(*rows->row().integer(0), 0);
  }
  ASSERT_TRUE(update_curation_schedule(*store_, {{"everyMinutes", 20}}, kNow));
  ASSERT_TRUE(postpone_curation_review(*store_, kNow + 60 * kMinute));
  // The interval is counted from the time of the call: 10:00 plus 20 minutes, whatever the earlier
  // due time was.
  EXPECT_EQ(schedule().at("nextDueAt"), "2025-03-07T10:20:00.000Z");
}

TEST(DueAfterMinutes, NeverBeforeTheEpoch) {
  EXPECT_EQ(due_after_minutes(15, kNow), "2025-03-07T09:15:00.000Z");
  EXPECT_EQ(due_after_minutes(-1, 0), "1970-01-01T00:00:00.000Z");
  // The smallest 64-bit number cannot be turned into milliseconds without overflow, yet the answer
  // must still be the epoch.
  EXPECT_EQ(due_after_minutes(std::numeric_limits<std::int64_t>::min(), kNow), "1970-01-01T00:00:00.000Z");
}

TEST_F(CurationTest, CreatingTheTablesAgainChangesNothing) {
  schedule();
  // SetUp has already made the tables, so this is a second creation, over a table that holds a
  // row.
  ASSERT_TRUE(create_curation_tables(*store_));
  EXPECT_EQ(schedule().at("everyMinutes"), 15);
}

}  // namespace
}  // namespace elvast::curation
