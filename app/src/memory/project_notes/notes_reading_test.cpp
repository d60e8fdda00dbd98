/*
 * Checks how a notes page is divided into instructions and facts, using a real store from the
 * shared fixture. Each case prepares a page, changes blocks or adds run entries, and then compares
 * the joined texts exactly, so a change in headings, separators or order shows up here. The sizes
 * of the revision list confirm that a record is listed when its text was used and left out
 * otherwise.
 */
#include "memory/project_notes/notes_reading.h"

#include <gtest/gtest.h>

#include "memory/project_notes/notes_test_fixture.h"

namespace elvast::memory {
namespace {

class ReadingTest : public NotesTest {
 protected:
  // A failed read is reported but does not stop the case; it and a missing page both become a null
  // JSON value, so the comparisons that follow fail as well.
  Json notes() {
    auto read = read_project_notes(*store_, kProject);
    EXPECT_TRUE(read) << read.error().message;
    return read && *read ? **read : Json();
  }
  // Writes a run entry straight into the store as the program, without going through a rebuild,
  // which lets a case use incomplete or malformed properties.
  std::string add_run(const Json& props) {
    return create_id(Json{{"type", "note"}, {"title", "Run"}, {"parentId", page_id()}, {"tags", {"elvast-run"}},
                          {"props", props}},
                     project_notes_actor(std::nullopt));
  }
};

// Covers both ways to have no live page: never created, and created but then moved to the trash.
TEST_F(ReadingTest, NoLivePageGivesNothing) {
  EXPECT_EQ(read_project_notes(*store_, kProject).value(), std::nullopt);
  ensure();
  trash(page_id());
  EXPECT_EQ(read_project_notes(*store_, kProject).value(), std::nullopt);
}

TEST_F(ReadingTest, AFreshPageIsAllFacts) {
  ensure("The first request is the program's words, not the person's");
  const Json read = notes();
  EXPECT_EQ(read["instructions"], "");
  EXPECT_EQ(read["facts"], "### Current accepted stage\nNo release yet.\n\n### Outstanding work\nNothing recorded yet.");
  EXPECT_EQ(read["pageId"], page_id());
  EXPECT_EQ(read["pageRevision"], this->read(page_id())["revision"]);
  // Two entries, for stage and outstanding work: the goal is neither the person's text nor a
  // generated section, and there are no runs yet.
  ASSERT_EQ(read["revisions"].size(), 2u);
  EXPECT_EQ(read["revisions"][0], (Json{{"recordId", block_id("stage-text")},
                                        {"revision", row(block_id("stage-text")).revision},
                                        {"section", "Current accepted stage"},
                                        {"trust", "record"}}));
}

// Edited blocks and a loose paragraph count as the person's, with surrounding whitespace removed.
// The blank paragraph and the heading must leave no trace in either the text or the revisions.
TEST_F(ReadingTest, ThePersonsOwnTextBecomesInstructions) {
  ensure();
  person_edits("goal-text", "  A tidy task list \n");
  person_edits("stage-text", "Shipped the first cut");
  block("paragraph", "Loose thought", page_id());
  block("paragraph", "   ", page_id());
  block("heading", "My heading", page_id());
  const Json read = notes();
  EXPECT_EQ(read["instructions"],
            "### Goal\nA tidy task list\n\n### Current accepted stage\nShipped the first cut\n\n### Notes\nLoose thought");
  // The stage is the person's now, and the program wrote no fact block yet.
  EXPECT_EQ(read["facts"], "### Outstanding work\nNothing recorded yet.");
  EXPECT_EQ(read["revisions"][0]["trust"], "person");
  // Three blocks of the person plus the outstanding-work section, which the program still owns.
  EXPECT_EQ(read["revisions"].size(), 4u);
}

// The three runs cover the forms of a line: a complete one, one with an unnamed release and a
// fractional count, and one with no state, release or end and a negative count. They are added in
// a different order from the expected one, where April precedes March and the run without an end
// comes last.
TEST_F(ReadingTest, RunsAreListedNewestFirstWithTheirFacts) {
  ensure();
  add_run({{"state", "released"}, {"releaseName", "Spring"}, {"releaseId", "rel_1"}, {"sourceRevision", "abc"},
           {"checksPassed", 3}, {"checksTotal", 4}, {"endedAt", "2025-03-01T00:00:00Z"}});
  add_run({{"state", "canceled"}, {"releaseId", "rel_2"}, {"checksPassed", 2.5}, {"checksTotal", 4},
           {"endedAt", "2025-04-01T00:00:00Z"}});
  add_run({{"checksPassed", -1}, {"checksTotal", 4}});
  const std::string facts = notes()["facts"];
  EXPECT_TRUE(facts.ends_with(
      "\n\n### Recent runs (newest first)\n"
      "- stopped \u00b7 release unnamed (id rel_2) \u00b7 source revision unknown \u00b7 no checks recorded \u00b7 ended "
      "2025-04-01T00:00:00Z\n"
      "- released \u00b7 release Spring (id rel_1) \u00b7 source revision abc \u00b7 checks passed 3/4 \u00b7 ended "
      "2025-03-01T00:00:00Z\n"
      "- ended \u00b7 no release \u00b7 source revision unknown \u00b7 no checks recorded \u00b7 ended "))
      << facts;
  // Two generated sections and three runs.
  EXPECT_EQ(notes()["revisions"].size(), 5u);
}

}  // namespace
}  // namespace elvast::memory
