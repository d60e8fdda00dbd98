/*
 * Checks the generated texts first as plain functions on hand-made runs, then through whole
 * rebuilds against a store. The hand-made lists must be ordered newest first, because the
 * functions take the order as given. The rebuild tests start from a prepared page, add runs or let
 * a person edit or trash blocks, call rebuild and read the stored bodies back. The last test
 * leaves the rebuild out and calls write_section_block directly with an outdated block.
 */
#include "memory/project_notes/notes_sections.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "memory/project_notes/notes_test_fixture.h"

namespace elvast::memory {
namespace {

// Entries of extra are applied last and replace the defaults, such as the name "Build " plus job.
// The id joins job and end time: "j00" and "2025" give "id-j002025".
Json run_record(const std::string& job, const std::string& state, const std::string& ended, Json extra = Json::object()) {
  Json props{{"jobId", job}, {"state", state}, {"endedAt", ended}, {"name", "Build " + job}};
  for (const auto& [key, value] : extra.items()) props[key] = value;
  return Json{{"id", "id-" + job + ended}, {"title", "Run " + job}, {"props", props}};
}

TEST(GeneratedSectionTexts, WithoutRuns) {
  EXPECT_EQ(stage_text({}), "No release yet.");
  EXPECT_EQ(outstanding_text({}), "Nothing recorded yet.");
  EXPECT_EQ(runs_text({}), "No runs yet.");
}

TEST(GeneratedSectionTexts, EachJobIsJudgedByItsNewestRun) {
  // The failed run stands first as the newest. The stage still names the older release, while the
  // outstanding text judges the job by the failure.
  const std::vector<Json> failed_after_release = {run_record("j1", "failed", "2025-03-02T00:00:00Z"),
                                                  run_record("j1", "released", "2025-03-01T00:00:00Z")};
  EXPECT_EQ(stage_text(failed_after_release), "Latest verified release: Build j1 (job j1, 2025-03-01).");
  EXPECT_EQ(outstanding_text(failed_after_release), "Jobs whose latest end did not release (1): Build j1 \u2014 failed "
                                                    "(2025-03-02).");
  const std::vector<Json> released_after_failure = {run_record("j1", "released", "2025-03-02T00:00:00Z"),
                                                    run_record("j1", "canceled", "2025-03-01T00:00:00Z")};
  EXPECT_EQ(outstanding_text(released_after_failure), "Nothing outstanding: every recorded job's latest end released.");
}

TEST(GeneratedSectionTexts, StageNamesTheReleaseAndItsFacts) {
  const Json spring = run_record("job_1", "released", "2025-03-01T08:00:00Z",
                          {{"name", "Build 7"}, {"releaseName", "Spring"}, {"checksPassed", 3}, {"checksTotal", 4}});
  EXPECT_EQ(stage_text({spring}), "Latest verified release: Spring from run \u201cBuild 7\u201d (job job_1, 2025-03-01), 3 "
                                 "of 4 checks passed.");
  // "bad" yields no date, the release name equals the run's default name so no run is mentioned,
  // and without checksTotal the checks clause is left out.
  const Json full = run_record("job_2", "released", "bad", {{"releaseName", "Build job_2"}, {"releaseId", "rel_1"},
                                                     {"sourceRevision", "abc"}, {"checksPassed", 2.5}});
  EXPECT_EQ(stage_text({full}), "Latest verified release: Build job_2 (job job_2, ), release id rel_1, source `abc`.");
}

TEST(GeneratedSectionTexts, LongListsAreCut) {
  std::vector<Json> runs;
  // Jobs j00 to j24 failed and the other 20 released. The bare year "2025" yields no date, hence
  // "failed ()" below.
  for (int i = 0; i < 45; ++i) runs.push_back(run_record(fmt::format("j{:02}", i), i < 25 ? "failed" : "released", "2025"));
  const std::string outstanding = outstanding_text(runs);
  EXPECT_TRUE(outstanding.starts_with("Jobs whose latest end did not release (25): Build j00")) << outstanding;
  EXPECT_TRUE(outstanding.ends_with("Build j19 \u2014 failed (); and 5 more.")) << outstanding;
  const std::string listed = runs_text(runs);
  EXPECT_TRUE(listed.starts_with("45 run(s), newest first:\n- [[id-j002025|Run j00]]\n")) << listed;
  // One line feed after the heading and 39 between the 40 links.
  EXPECT_EQ(std::ranges::count(listed, '\n'), 40);
  // A numeric id reads as empty text, and each bracket or bar turns into one space, which leaves
  // double spaces around the "a".
  EXPECT_EQ(run_link_lines({Json{{"id", 7}, {"title", "Fix [a]|b"}}}, 1),
            std::vector<std::string>{"- [[|Fix  a  b]]"});
}

// Rebuilds on a page that ensure has already created, so its generated blocks exist before a test
// begins.
class SectionsTest : public NotesTest {
 protected:
  void SetUp() override {
    NotesTest::SetUp();
    ensure();
  }
  Json rebuild() {
    // "run-1" need not exist as a record; the rebuild only echoes it as noteId.
    auto answer = rebuild_notes_sections(*store_, page_id(), "run-1", false, project_notes_actor(std::nullopt));
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? *answer : Json();
  }
  // Stores the run as a tagged note under the page, with the same props as a hand-made run, so the
  // expected texts carry over.
  void add_run(const std::string& job, const std::string& state, const std::string& ended) {
    create_id(Json{{"type", "note"},
                   {"title", "Run " + job},
                   {"parentId", page_id()},
                   {"tags", {"elvast-run"}},
                   {"props", run_record(job, state, ended)["props"]}},
              project_notes_actor(std::nullopt));
  }
};

TEST_F(SectionsTest, WritesOnlyWhatChanged) {
  // A fresh page already holds the texts for no runs, so there is nothing to write.
  EXPECT_EQ(rebuild(), (Json{{"changed", false}, {"noteId", "run-1"}, {"pageId", page_id()}}));
  add_run("j1", "released", "2025-03-01T00:00:00Z");
  EXPECT_EQ(rebuild()["changed"], true);
  EXPECT_EQ(body_of("stage-text"), "Latest verified release: Build j1 (job j1, 2025-03-01).");
  EXPECT_TRUE(body_of("runs-text").starts_with("1 run(s), newest first:\n- [["));
  // The same runs give the same texts, and the comparison before each write finds them in place.
  EXPECT_EQ(rebuild()["changed"], false);
}

TEST_F(SectionsTest, TheTextThePersonChangedIsKeptAndTheFactGoesBesideIt) {
  // The person's edit makes them the last writer of the block, which sends the next text to
  // "stage-fact".
  person_edits("stage-text", "My own words");
  add_run("j1", "released", "2025-03-01T00:00:00Z");
  rebuild();
  EXPECT_EQ(body_of("stage-text"), "My own words");
  EXPECT_EQ(body_of("stage-fact"), "Latest verified release: Build j1 (job j1, 2025-03-01).");
  auto order = sections();
  EXPECT_EQ(*(std::ranges::find(order, "stage-text") + 1), "stage-fact");
  add_run("j2", "released", "2025-03-02T00:00:00Z");
  // The fact block was last written by the program, so this rebuild updates it in place.
  rebuild();
  EXPECT_EQ(body_of("stage-text"), "My own words");
  EXPECT_EQ(body_of("stage-fact"), "Latest verified release: Build j2 (job j2, 2025-03-02).");

  // Now both blocks belong to the person, so the third release is written to neither.
  person_edits("stage-fact", "Mine too");
  add_run("j3", "released", "2025-03-03T00:00:00Z");
  rebuild();
  EXPECT_EQ(body_of("stage-fact"), "Mine too");
}

TEST_F(SectionsTest, RemovedBlocksComeBackOnlyWhenGoneForGood) {
  // The trashed block still occupies its derived id: creating it again meets a 409, and the
  // rebuild leaves it in the trash.
  trash(block_id("outstanding-text"));
  add_run("j1", "failed", "2025-03-01T00:00:00Z");
  EXPECT_EQ(rebuild()["changed"], true);  // the other two sections
  EXPECT_EQ(std::ranges::count(sections(), "outstanding-text"), 0);
  // Purging frees the id, so the next rebuild can create the block again, placed after the
  // "outstanding" block.
  ASSERT_TRUE(purge_record(*store_, block_id("outstanding-text"), kPerson));
  rebuild();
  auto order = sections();
  EXPECT_EQ(*(std::ranges::find(order, "outstanding") + 1), "outstanding-text");
  EXPECT_TRUE(body_of("outstanding-text").starts_with("Jobs whose latest end did not release (1)"));
}

TEST_F(SectionsTest, ATrashedPageIsAnsweredNotWritten) {
  trash(page_id());
  // Nothing is written here; changed is true only because the caller says it created the run
  // entry.
  EXPECT_EQ(rebuild_notes_sections(*store_, page_id(), "run-1", true, project_notes_actor(std::nullopt)),
            (Json{{"changed", true}, {"noteId", "run-1"}, {"pageId", page_id()}, {"trashed", true}}));
}

TEST_F(SectionsTest, AStaleRevisionIsAConflictUnlessTheTextIsAlreadyThere) {
  // This copy keeps its old revision and body, so each call below passes the first comparison and
  // tries to write.
  const Json stale = read(block_id("stage-text"));
  const Actor actor = project_notes_actor(std::nullopt);
  ASSERT_TRUE(write_section_block(*store_, stale, "first", actor));
  EXPECT_EQ(write_section_block(*store_, stale, "second", actor).error().status, 412);
  // The update fails with 412 as before, but the stored body is already "first", which turns the
  // conflict into "no change".
  EXPECT_EQ(write_section_block(*store_, stale, "first", actor), false);
}

}  // namespace
}  // namespace elvast::memory
