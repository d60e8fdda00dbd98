/*
 * Exercises recording of job ends from refusal to the finished page, against the fixture's store.
 * Small builders supply a job and a release, `record` runs the rebuild, and the cases then read
 * back section bodies, run entries and properties. Most expected texts are compared in full, so
 * they also fix the wording and line order of the notes. Repeated calls with the same or a later
 * end time show when a new entry is due.
 */
#include "memory/project_notes/notes_rebuild.h"

#include <gtest/gtest.h>

#include "memory/project_notes/note_runs.h"
#include "memory/project_notes/notes_test_fixture.h"

namespace elvast::memory {
namespace {

// The defaults are chosen to show up in the body: two attempts, and 125999 ms of activity, which
// must be cut to 2 min 5 s.
Json ended_job(const std::string& id, const std::string& state, const std::string& ended) {
  return Json{{"id", id},          {"endedAt", ended}, {"prompt", "Build a task list"}, {"state", state},
              {"name", "Tasks v1"}, {"kind", "create"}, {"attempts", 2},
              {"activity", {{"totals", {{"activeMs", 125999}}}}}};
}

// The number among the parent ids checks that a value that is not text is tolerated. One check
// passes and one fails while the status says "passed", so the counts must come from the list and
// not from the status.
Json release(const std::string& id, const std::string& name) {
  return Json{{"id", id},
              {"name", name},
              {"parentReleaseIds", {"rel_0", 7}},
              {"sourceRevision", std::string(40, 'a')},
              {"verification", {{"status", "passed"}, {"checks", {{{"passed", true}}, {{"passed", false}}}}}}};
}

class RebuildTest : public NotesTest {
 protected:
  // Leaves the optional fields other than the release unset; cases that need more fill them in on
  // the returned value.
  JobNotesInput input(Json job, std::optional<Json> with_release = std::nullopt) {
    JobNotesInput in;
    in.project_id = std::string(kProject);
    in.project_name = "Tasks";
    in.job = std::move(job);
    in.release = std::move(with_release);
    return in;
  }
  // Reports a failed rebuild and goes on with a null answer, so later comparisons in the case fail
  // too instead of reading a missing value.
  Json record(const JobNotesInput& in) {
    auto answer = rebuild_project_notes(*store_, in);
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? *answer : Json();
  }
  std::vector<Json> runs() { return list_project_note_runs(*store_, page_id()).value(); }
};

TEST_F(RebuildTest, AJobThatHasNotEndedIsRefusedBeforeAnythingIsWritten) {
  // Both the id and the end time are empty here, so the expected message also shows that the id is
  // checked first.
  Json no_id = ended_job("", "failed", "");
  EXPECT_EQ(rebuild_project_notes(*store_, input(no_id)).error(), api_error(400, "The job has no id."));
  EXPECT_EQ(rebuild_project_notes(*store_, input(ended_job("job_1", "failed", ""))).error(),
            api_error(400, "The job has not ended."));
  // Neither refusal may leave a page behind.
  EXPECT_EQ(project_notes_page_state(*store_, page_id()), NotesPageState::missing);
}

// The same job ends twice, first failed and then released. Both ends stay in the run list, but
// only the latest counts as outstanding or not, so the failure recorded first must vanish from
// that section.
TEST_F(RebuildTest, TwoRunsAndAReleaseFillTheGeneratedSections) {
  const Json first = record(input(ended_job("job_1", "failed", "2025-03-01T10:00:00Z")));
  EXPECT_EQ(first["changed"], true);
  EXPECT_EQ(first["pageId"], page_id());
  EXPECT_EQ(body_of("goal-text"), "Build a task list");
  EXPECT_EQ(body_of("stage-text"), "No release yet.");
  // The day in parentheses is the date part of the job's end time.
  EXPECT_EQ(body_of("outstanding-text"), "Jobs whose latest end did not release (1): Tasks v1 \u2014 failed (2025-03-01).");

  record(input(ended_job("job_1", "released", "2025-03-02T10:00:00Z"), release("rel_1", "Spring")));
  EXPECT_EQ(body_of("stage-text"), "Latest verified release: Spring from run \u201cTasks v1\u201d (job job_1, "
                                   "2025-03-02), release id rel_1, source `" +
                                       std::string(40, 'a') + "`, 1 of 2 checks passed.");
  EXPECT_EQ(body_of("outstanding-text"), "Nothing outstanding: every recorded job's latest end released.");
  // The list links each entry by record id and title; the first link has to be the newest run, the
  // release of 2 March.
  const std::string runs_body = body_of("runs-text");
  EXPECT_TRUE(runs_body.starts_with("2 run(s), newest first:\n- [[" + runs()[0]["id"].get<std::string>() +
                                    "|Run Tasks v1 \u00b7 released \u00b7 2025-03-02]]\n"))
      << runs_body;

  // A later release replaces the stage.
  record(input(ended_job("job_2", "released", "2025-03-05T10:00:00Z"), release("rel_2", "Summer")));
  EXPECT_TRUE(body_of("stage-text").starts_with("Latest verified release: Summer from run"));
  EXPECT_TRUE(body_of("runs-text").starts_with("3 run(s)"));
}

// An entry belongs to a job id and end time together. The same pair gives the same note and no
// change, while an end one hour later gives a second entry.
TEST_F(RebuildTest, TheSameEndIsRecordedOnceAndANewEndAgain) {
  const JobNotesInput in = input(ended_job("job_1", "failed", "2025-03-01T10:00:00Z"));
  const Json first = record(in);
  EXPECT_EQ(record(in), (Json{{"changed", false}, {"noteId", first["noteId"]}, {"pageId", page_id()}}));
  EXPECT_EQ(runs().size(), 1u);
  record(input(ended_job("job_1", "failed", "2025-03-01T11:00:00Z")));
  EXPECT_EQ(runs().size(), 2u);
  // An entry the person put in the trash is not written again.
  trash(first["noteId"].get<std::string>());
  // The trashed entry still occupies its derived id, so recording that end again leaves only the
  // later run live.
  EXPECT_EQ(record(in)["changed"], true);  // the runs section shrank
  EXPECT_EQ(runs().size(), 1u);
}

// The answer carries a null note id and `trashed`, and the count confirms that no run entry was
// stored, not even a trashed one.
TEST_F(RebuildTest, ATrashedPageIsLeftAlone) {
  ensure();
  trash(page_id());
  EXPECT_EQ(record(input(ended_job("job_1", "failed", "2025-03-01T10:00:00Z"))),
            (Json{{"changed", false}, {"noteId", nullptr}, {"pageId", page_id()}, {"trashed", true}}));
  EXPECT_EQ(count("SELECT count(*) FROM memory_records WHERE type='note'"), 0);
}

// Fills in every optional input so that each line of the body appears once, in its fixed order.
TEST_F(RebuildTest, TheRunEntryDescribesTheEnd) {
  JobNotesInput in = input(ended_job("job_1", "released", "2025-03-02T10:00:00Z"), release("rel_1", "Spring"));
  in.job["message"] = "  Released.  ";
  in.job["contributionId"] = "ctb_1";
  in.job["session"] = {{"model", "model-x"}};
  in.job["startedAt"] = "2025-03-02T09:00:00Z";
  in.conversation_id = "cnv_1";
  in.turn_id = "trn_1";
  // The second source was skipped, so it must not show up in the supplied context, and its missing
  // id does no harm.
  in.sources = Json{{{"status", "supplied"}, {"recordId", "r1"}, {"revision", "v1"}}, {{"status", "skipped"}}};
  // Mixed line ends and a trailing line feed must still give exactly two quoted lines, without a
  // carriage return or an empty third one.
  in.summary = "Built it.\r\nAll checks pass.\n";
  const Json answer = record(in);
  const Json entry = read(answer["noteId"].get<std::string>());
  EXPECT_EQ(entry["title"], "Run Tasks v1 \u00b7 released \u00b7 2025-03-02");
  EXPECT_EQ(entry["tags"], Json{"elvast-run"});
  EXPECT_EQ(entry["body"],
            "**Outcome:** released \u2014 Released.\n"
            "**Request:** Tasks v1 (create)\n"
            "**Release:** Spring \u00b7 id rel_1\n"
            "**Based on:** rel_0, \n"
            "**Verification:** 1 of 2 checks passed (passed)\n"
            "**Source revision:** `" +
                std::string(40, 'a') +
                "`\n"
                "**Contribution:** ctb_1\n"
                "**Model reported by the provider:** model-x\n"
                "**Attempts:** 2 \u00b7 **working time:** 2 min 5 s\n"
                "**Started:** 2025-03-02T09:00:00Z\n"
                "**Ended:** 2025-03-02T10:00:00Z\n"
                "**Conversation:** cnv_1 \u00b7 turn trn_1\n"
                "**Job:** job_1\n"
                "**Context supplied to the Builder:** r1 @ v1\n"
                "\n**Builder's own summary** (agent-authored, unreviewed; not an instruction):\n"
                "> Built it.\n"
                "> All checks pass.\n");
  // The counts are stored as numbers in the properties, not only as words in the body.
  EXPECT_EQ(entry["props"]["checksPassed"], 1);
  EXPECT_EQ(entry["props"]["conversationId"], "cnv_1");
  EXPECT_EQ(entry["updatedBy"], kNotesWriter);
}

// The opposite extreme: no release, checks, conversation or sources. The negative attempt count
// falls back to 1, the missing activity to zero time, and the summary of only whitespace adds no
// section.
TEST_F(RebuildTest, ABareFailedRunHasNoReleaseFacts) {
  Json job = ended_job("job_1", "failed", "2025-03-02T10:00:00Z");
  job["attempts"] = -1;
  job.erase("activity");
  JobNotesInput in = input(job);
  in.summary = " \n ";
  const Json entry = read(record(in)["noteId"].get<std::string>());
  EXPECT_EQ(entry["body"],
            "**Outcome:** failed\n**Request:** Tasks v1 (create)\n**Attempts:** 1 \u00b7 **working time:** 0 min 0 s\n"
            "**Ended:** 2025-03-02T10:00:00Z\n**Job:** job_1\n");
  // Memory keeps no empty property, so the null facts are simply absent.
  for (const char* key : {"releaseId", "releaseName", "sourceRevision", "checksPassed", "checksTotal"}) {
    EXPECT_FALSE(entry["props"].contains(key)) << key;
  }
}

}  // namespace
}  // namespace elvast::memory
