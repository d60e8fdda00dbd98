/*
 * Pins the derived ids, the text helpers and the content of a fresh notes page. The first two
 * tests call pure functions, so a change to the hash input or the UUID bits fails on a literal id.
 * The NotesTest cases create pages in the fixture's store and find blocks again by section or
 * derived id.
 */
#include "memory/project_notes/notes_model.h"

#include <gtest/gtest.h>

#include "memory/project_notes/notes_test_fixture.h"

namespace elvast::memory {
namespace {

TEST(DerivedRecordId, IsStableUuidTextOfTheJoinedParts) {
  // With no parts only "abc" is hashed. Its digest starts ba7816bf8f01cfea4141, and the version
  // and variant bits turn cf into 5f and the first 41 into 81.
  EXPECT_EQ(derived_record_id("abc", {}), "ba7816bf-8f01-5fea-8141-40de5dae2223");
  // A line feed inside a part looks just like the separator, so both sides hash the same text.
  EXPECT_EQ(derived_record_id("k", {"a\nb"}), derived_record_id("k", {"a", "b"}));
  EXPECT_NE(derived_record_id("k", {"a", "b"}), derived_record_id("k", {"b", "a"}));
  EXPECT_EQ(notes_page_id("p1"), notes_page_id("p1"));
}

TEST(NotesText, SectionTitlesStateWordsAndFieldText) {
  struct Row {
    std::string_view section, title;
  };
  // "goal-textual" ends in neither suffix and is looked up whole, while "-text" shrinks to an
  // empty key; both miss and fall back to "Notes".
  for (const Row& row : {Row{"stage-text", "Current accepted stage"}, Row{"stage-fact", "Current accepted stage"},
                         Row{"stage", "Current accepted stage"}, Row{"decisions-text", "Preferences and decisions"},
                         Row{"-text", "Notes"}, Row{"goal-textual", "Notes"}, Row{"", "Notes"}}) {
    EXPECT_EQ(notes_section_title(row.section), row.title) << row.section;
  }
  EXPECT_EQ(run_state_word("canceled"), "stopped");
  EXPECT_EQ(run_state_word("waiting-input"), "ended");
  EXPECT_EQ(run_state_word("interrupted"), "interrupted");
  EXPECT_EQ(note_field_text(Json("  two\n\nwords ")), "two words");
  EXPECT_EQ(note_field_text(Json(5)), "");
  EXPECT_EQ(note_field_text(Json(std::string(130, 'x'))).size(), 120u);
  EXPECT_EQ(timestamp_date("2025-03-01T10:00:00Z"), "2025-03-01");
  EXPECT_EQ(timestamp_date("2025-03-01"), "2025-03-01");
  EXPECT_EQ(timestamp_date("2025-03"), std::nullopt);
}

TEST_F(NotesTest, NewPageHoldsTheFiveSectionsWithTheRequestAsGoal) {
  const Json page = ensure("  Track my tasks\n");
  EXPECT_EQ(page["id"], page_id());
  EXPECT_EQ(page["title"], "Tasks \u00b7 project notes");
  EXPECT_EQ(page["props"], (Json{{"kind", "project-notes"}, {"projectId", kProject}, {"projectName", "Tasks"}}));
  // Each section gives a heading and then its text block, in the order of kNotesSections.
  EXPECT_EQ(sections(), (std::vector<std::string>{"goal", "goal-text", "decisions", "decisions-text", "stage",
                                                  "stage-text", "outstanding", "outstanding-text", "runs",
                                                  "runs-text"}));
  EXPECT_EQ(body_of("goal-text"), "Track my tasks");
  EXPECT_EQ(body_of("stage-text"), "No release yet.");
  EXPECT_EQ(read(block_id("goal"))["data"]["level"], 2);
  EXPECT_EQ(read(block_id("goal-text"))["updatedBy"], kNotesWriter);
}

TEST_F(NotesTest, GoalAndTitleAreCut) {
  ensure(std::string(5000, 'g'));
  EXPECT_EQ(body_of("goal-text"), std::string(2000, 'g'));
  // The name alone exceeds 300 characters, so the cut removes the whole suffix. The request is
  // only whitespace, which trims to nothing and leaves the default goal.
  auto other = ensure_project_notes_page(*store_, "p2", std::string(400, 'n'), " \t\n", std::nullopt);
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_EQ((*other)["title"], std::string(300, 'n'));
  EXPECT_EQ(find_section_block(*other, "goal-text")->at("body"), kNotesSections[0].default_body);
}

TEST_F(NotesTest, LivePageIsNeverRepairedAndTrashedPageStaysThere) {
  ensure();
  trash(block_id("decisions-text"));
  // The page is live, so this call returns it as it stands: the trashed block is not made again
  // and the new request is ignored.
  ensure("another request");
  EXPECT_EQ(std::ranges::count(sections(), "decisions-text"), 0);
  EXPECT_NE(body_of("goal-text"), "another request");

  trash(page_id());
  // For a trashed page the answer is the short marker object, not the page itself.
  EXPECT_EQ(ensure(), (Json{{"changed", false}, {"id", page_id()}, {"pageId", page_id()}, {"trashed", true}}));
  EXPECT_EQ(project_notes_page_state(*store_, page_id()), NotesPageState::trashed);
  EXPECT_EQ(project_notes_page_state(*store_, notes_page_id("never")), NotesPageState::missing);
}

}  // namespace
}  // namespace elvast::memory
