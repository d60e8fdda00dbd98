/*
 * Checks forking a record as it stands now or stood at an earlier event, and the version and
 * history reads that go with it. Each test builds a small tree, notes the newest event number as
 * its point in time, then changes or trashes records and compares what the calls answer for that
 * point with the present state. The cases build on one another within a test, since later refusals
 * depend on what was created or deleted above them.
 */
#include "memory/records/record_fork.h"

#include "memory/records/memory_test_fixture.h"
#include "memory/records/record_trash.h"
#include "memory/store/record_history.h"

namespace elvast::memory {
namespace {

class ForkTest : public MemoryTest {
 protected:
  // The number runs over the events of all records, so a point taken here need not belong to the
  // record that is later forked from it.
  std::int64_t newest_seq() { return count("SELECT max(seq) FROM memory_events"); }
};

TEST_F(ForkTest, CopiesTheVersionBesideTheRecordWithItsBlocksOfThatTime) {
  const std::string folder = create_id(Json{{"type", "folder"}, {"title", "Box"}});
  const std::string doc = page("Doc", folder);
  // Gives the copy an upper bound: it must land directly between its source and this page, not at
  // the end of the folder.
  const std::string later_sibling = page("After", folder);
  const std::string a = block("paragraph", "a", doc);
  block("paragraph", "b", doc);
  const std::string c = block("paragraph", "c", doc);
  const std::int64_t point = newest_seq();
  // Both changes come after the point, so the copy must still show the body "a" and hold c, which
  // is in the trash by now.
  ASSERT_TRUE(update(a, Json{{"body", "changed later"}}));
  ASSERT_TRUE(delete_record(*store_, c, row(c).revision, kPerson));

  const Json copy = fork_record(*store_, doc, point, std::nullopt, kAgent).value();
  EXPECT_EQ(copy["title"], "Doc (fork)");
  EXPECT_EQ(copy["parentId"], folder);
  EXPECT_GT(copy["position"].get<std::string>(), row(doc).position);
  EXPECT_LT(copy["position"].get<std::string>(), row(later_sibling).position);
  EXPECT_EQ(copy["forkedFrom"], (Json{{"id", doc}, {"seq", point}}));
  ASSERT_EQ(copy["children"].size(), 3u);
  EXPECT_EQ(copy["children"][0]["body"], "a");
  EXPECT_EQ(copy["children"][0]["forkedFrom"]["id"], a);
  EXPECT_EQ(copy["children"][2]["body"], "c");
  // The copy keeps its source's provenance even when an agent forks it.
  const std::string copy_id = copy["id"];
  EXPECT_EQ(last_event_data(copy_id)["contentBy"], "person");
  EXPECT_EQ(last_event_data(copy_id)["from"], (Json{{"id", doc}, {"seq", point}}));

  // Its history goes on into its source's, up to the fork point.
  const Json history = record_history(*store_, copy_id).value();
  // Entries run newest first: the copy's own fork event, then those taken over from the source.
  ASSERT_GE(history["entries"].size(), 2u);
  EXPECT_EQ(history["entries"][0]["kind"], "record.forked");
  EXPECT_EQ(history["entries"][1]["inherited"], true);
  EXPECT_EQ(history["entries"][1]["title"], "Doc");
  EXPECT_EQ(history["truncated"], false);
}

TEST_F(ForkTest, TitlesPointsAndPlacesAreChecked) {
  const std::string doc = page("Doc");
  const std::string para = block("paragraph", "p", doc);
  const std::string folder = create_id(Json{{"type", "folder"}, {"title", "F"}});
  const std::int64_t created = newest_seq();
  EXPECT_EQ(fork_record(*store_, doc, std::nullopt, "  Named  ", kPerson).value()["title"], "Named");
  // Blanks trim to nothing and are refused; they do not fall back to the "(fork)" title that an
  // absent one gets.
  EXPECT_EQ(fork_record(*store_, doc, std::nullopt, "   ", kPerson).error(),
            api_error(400, "Give the page a title of up to 300 characters."));
  // A block takes no title, so the given one is dropped without an error.
  EXPECT_EQ(fork_record(*store_, para, std::nullopt, "Ignored", kPerson).value()["title"], "");
  EXPECT_EQ(fork_record(*store_, folder, std::nullopt, std::nullopt, kPerson).error(),
            api_error(400, "Fork a page, note or block; folders hold separate records."));
  // Zero and below, and one past the newest event, lie outside the history.
  for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-1}, newest_seq() + 1}) {
    EXPECT_EQ(fork_record(*store_, doc, bad, std::nullopt, kPerson).error(),
              api_error(400, "Fork from a point in this record\u2019s history."));
  }
  const std::string late = page("Late");
  EXPECT_EQ(fork_record(*store_, late, created, std::nullopt, kPerson).error(),
            api_error(409, "This record did not exist at that point."));
  ASSERT_TRUE(delete_record(*store_, late, row(late).revision, kPerson));
  // Without a point the fork takes the present state, which is trashed.
  EXPECT_EQ(fork_record(*store_, late, std::nullopt, std::nullopt, kPerson).error(),
            api_error(409, "This record was in the trash at that point."));
  ASSERT_TRUE(delete_record(*store_, doc, row(doc).revision, kPerson));
  // The paragraph and its page were both live at this point; the refusal comes from the page being
  // in the trash now.
  EXPECT_EQ(fork_record(*store_, para, created, std::nullopt, kPerson).error(),
            api_error(409, "Restore the page this block belongs to before forking it."));
}

TEST_F(ForkTest, VersionsAndHistoryEntries) {
  const std::string doc = page("Doc");
  const std::int64_t first = newest_seq();
  ASSERT_TRUE(update(doc, Json{{"title", "Renamed"}, {"body", "four"}}));
  ASSERT_TRUE(delete_record(*store_, doc, row(doc).revision, kPerson));
  EXPECT_EQ(get_record_version(*store_, doc, first - 1).error(),
            api_error(404, "This record did not exist at that point."));
  const Json at_first = get_record_version(*store_, doc, first).value();
  EXPECT_EQ(at_first["state"]["title"], "Doc");
  EXPECT_EQ(at_first["seq"], first);
  // A number past the newest event answers the latest state here, whereas fork_record refuses it.
  EXPECT_FALSE(get_record_version(*store_, doc, newest_seq() + 50).value()["state"]["deletedAt"].is_null());
  const Json entries = record_history(*store_, doc).value()["entries"];
  // One entry each for the creation, the update and the deletion.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["kind"], "record.deleted");
  EXPECT_EQ(entries[0]["deleted"], true);
  EXPECT_EQ(entries[1]["title"], "Renamed");
  EXPECT_EQ(entries[1]["bytes"], 4);
  EXPECT_EQ(entries[2]["actor"], (Json{{"kind", "person"}}));
  EXPECT_EQ(record_history(*store_, id(4)).error().status, 404);
}

}  // namespace
}  // namespace elvast::memory
