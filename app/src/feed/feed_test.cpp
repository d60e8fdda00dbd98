/*
 * Tests the feed's listing and its state changes against a real store rather than through the
 * tools that write entries. Rows go straight into the table with raw SQL, each pointing at a
 * record made through the inherited fixture, and are then read back through the public feed
 * functions. Listing is not a pure read: it retires active entries whose record is gone, so
 * several tests depend on which listing runs first.
 */
#include "feed/feed.h"

#include <fmt/format.h>

#include "memory/records/memory_test_fixture.h"
#include "memory/records/record_trash.h"

namespace elvast::feed {
namespace {

class FeedTest : public memory::MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    ASSERT_TRUE(create_feed_table(*store_));
  }

  // Inserts a row as given, with revision "r0" so that a later change of revision shows. The day
  // of created_at follows the position: 0 gives 2026-01-01 and 2 gives 2026-01-03. An empty
  // source_revision is stored as NULL, not as empty text.
  void entry(std::string_view id, std::string_view record_id, std::string_view state, int position,
             std::string_view source_revision = "", std::string_view account = "me") {
    exec(fmt::format("INSERT INTO feed_entries(id,account_id,record_id,source_revision,template,position,state,"
                     "revision,created_at,updated_at) VALUES('{}','{}','{}',{},'note',{},'{}','r0','2026-01-0{}',"
                     "'2026-01-01')",
                     id, account, record_id, source_revision.empty() ? "NULL" : fmt::format("'{}'", source_revision),
                     position, state, position % 9 + 1));
  }

  // A failed listing is recorded and becomes an empty array, so the caller's comparison still runs
  // instead of reading a missing value.
  Json listed(bool all) {
    auto feed = list_feed(*store_, all);
    EXPECT_TRUE(feed) << feed.error().message;
    return feed ? (*feed)["entries"] : Json::array();
  }

  static std::vector<std::string> ids(const Json& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e["id"]);
    return out;
  }
};

TEST_F(FeedTest, AnEmptyFeedNamesItsTemplates) {
  auto feed = list_feed(*store_, false);
  ASSERT_TRUE(feed);
  EXPECT_EQ(*feed, (Json{{"entries", Json::array()},
                         {"templates", {"note", "decision", "document", "progress", "artifact", "question"}}}));
}

TEST_F(FeedTest, ActiveEntriesComeFirstByPositionAndOthersOnlyOnRequest) {
  const std::string folder = create_id({{"type", "folder"}, {"title", "Plans"}});
  const std::string page_id = page("Launch", folder);
  // Inserted out of order on purpose: "b" before "a" shows that position decides, and "d" at
  // position 0 shows that a dismissed entry still follows the active ones.
  entry("b", page_id, "active", 2);
  entry("a", page_id, "active", 1);
  entry("d", page_id, "dismissed", 0);
  entry("x", page_id, "active", 0, "", "someone-else");
  EXPECT_EQ(ids(listed(false)), (std::vector<std::string>{"a", "b"}));
  const Json all = listed(true);
  EXPECT_EQ(ids(all), (std::vector<std::string>{"a", "b", "d"}));
  const Json& record = all[0]["record"];
  EXPECT_EQ(all[0]["available"], true);
  EXPECT_EQ(record["title"], "Launch");
  EXPECT_EQ(record["path"], Json::array({"Plans"}));
  EXPECT_EQ(record["parentId"], folder);
  EXPECT_FALSE(all[0].contains("accountId"));
}

TEST_F(FeedTest, EntriesOfTrashedRecordsAreRetiredOnceAndDismissedOnesStay) {
  const std::string gone = page("Gone");
  entry("active", gone, "active", 1);
  entry("dismissed", gone, "dismissed", 2);
  ASSERT_TRUE(memory::delete_record(*store_, gone, row(gone).revision, memory::kPerson));
  // This listing does the retiring and leaves the entry out. It has to run before the full listing
  // below, which then finds "active" already retired.
  EXPECT_EQ(ids(listed(false)), std::vector<std::string>{});
  const Json all = listed(true);
  ASSERT_EQ(ids(all), (std::vector<std::string>{"active", "dismissed"}));
  EXPECT_EQ(all[0]["state"], "retired");
  // Retiring keeps the revision, unlike set_feed_entry_state, which gives a new one.
  EXPECT_EQ(all[0]["revision"], "r0");
  EXPECT_EQ(all[1]["state"], "dismissed");
  EXPECT_EQ(all[1]["unavailable"], "The record was moved to the trash or deleted.");
  EXPECT_TRUE(all[1]["record"].is_null());
  // Restoring a retired entry makes it active; the next listing retires it again.
  auto restored = set_feed_entry_state(*store_, "active", "active");
  ASSERT_TRUE(restored);
  EXPECT_EQ((*restored)["state"], "active");
  EXPECT_NE((*restored)["revision"], "r0");
  // Run for its side effect. Without it the next listing would retire the entry itself and omit
  // it, and index 0 would be "dismissed".
  listed(false);
  EXPECT_EQ(listed(true)[0]["state"], "retired");
}

TEST_F(FeedTest, ChangedSinceComparesTheSourceRevision) {
  const std::string page_id = page("Draft");
  entry("same", page_id, "active", 1, row(page_id).revision);
  // With no source revision there is nothing to compare, so this entry stays unchanged even after
  // the update.
  entry("none", page_id, "active", 2);
  EXPECT_EQ(listed(false)[0]["record"]["changedSince"], false);
  ASSERT_TRUE(update(page_id, {{"title", "Draft 2"}}));
  const Json entries = listed(false);
  EXPECT_EQ(entries[0]["record"]["changedSince"], true);
  EXPECT_EQ(entries[1]["record"]["changedSince"], false);
}

TEST_F(FeedTest, StateChangesAreCheckedAndScopedToTheAccount) {
  const std::string page_id = page("Note");
  entry("mine", page_id, "active", 1);
  entry("theirs", page_id, "active", 1, "", "someone-else");
  struct Case {
    std::string id, state;
    std::optional<ApiError> refusal;
  };
  // "retired" is refused although listing itself sets it. Another account's entry answers like a
  // missing one, and dismissing twice succeeds.
  const std::vector<Case> cases = {
      {"mine", "retired", api_error(400, "An entry is active or dismissed.")},
      {"theirs", "dismissed", api_error(404, "That feed entry is gone.")},
      {"mine", "dismissed", std::nullopt},
      {"mine", "dismissed", std::nullopt},
  };
  for (const auto& c : cases) {
    auto changed = set_feed_entry_state(*store_, c.id, c.state);
    ASSERT_EQ(changed.has_value(), !c.refusal) << c.id << " " << c.state;
    if (c.refusal) {
      EXPECT_EQ(changed.error(), *c.refusal);
    } else {
      EXPECT_EQ((*changed)["state"], c.state);
    }
  }
  EXPECT_EQ(ids(listed(false)), std::vector<std::string>{});
}

}  // namespace
}  // namespace elvast::feed
