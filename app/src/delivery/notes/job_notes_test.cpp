/*
 * Checks how an ended job becomes the record a project's notes page receives, and how the small
 * readers around it parse ids, numbers and tips. The fixture opens a real project store and
 * delivery store on disk but puts a recording double where the notes pages would be. A test
 * inserts a job, adds events, activity or a release to it, calls record_job_in_project_notes and
 * then inspects the captured record. The remaining tests call job_sources, the readers and the
 * access gate directly, without stores.
 */
#include "delivery/notes/job_notes.h"

#include <gtest/gtest.h>

#include "corvana/store/store_test_fixture.h"
#include "delivery/runtime/test_release_sources.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_progress.h"

namespace elvast::delivery {
namespace {

// Stands in for the notes pages: a read answers with the project id it was asked for, and a
// rebuild keeps a copy of the record so a test can look at it after the call has returned.
class RecordingNotes final : public ProjectNotes {
 public:
  std::expected<std::optional<Json>, ApiError> read_project_notes(std::string_view project_id) override {
    return std::optional(Json{{"project", project_id}});
  }
  std::expected<Json, ApiError> rebuild_project_notes(const JobNotesRecord& record) override {
    recorded.push_back(record);
    return Json{{"changed", true}};
  }
  std::vector<JobNotesRecord> recorded;
};

// Each test gets one project named "Timer" and an empty delivery store beside it.
class JobNotesTest : public corvana::testing::StoreTest {
 protected:
  void SetUp() override {
    // The base set-up must come first, since make_project and the folder used below depend on it.
    corvana::testing::StoreTest::SetUp();
    project_ = make_project("Timer")["id"].get<std::string>();
    delivery_ = open_delivery_store(folder_ / "delivery").value();
  }

  // Gives a job that is already over without running anything: it is inserted and at once ended as
  // failed. A failed job is recorded like other ended ones, so this is enough for the notes tests.
  std::string ended_job(std::string prompt) {
    JobInsert insert;
    insert.project_id = project_;
    insert.kind = "create";
    insert.prompt = std::move(prompt);
    const std::string id = insert_new_job(*delivery_, insert).value()["id"];
    EXPECT_TRUE(end_job(*delivery_, id, "failed", "Broke.", std::nullopt));
    return id;
  }

  // Copies chat_ as it is at the moment of the call, so a test that wants a chat link has to set
  // chat_ before calling this.
  JobNotesServices services() { return JobNotesServices{&notes_, delivery_.get(), storage_.get(), store_.get(), chat_}; }

  std::string project_;
  DeliveryStoreHandle delivery_;
  RecordingNotes notes_;
  std::shared_ptr<testing::MemoryReleaseStorage> storage_ = std::make_shared<testing::MemoryReleaseStorage>();
  ChatJobLookup chat_;
};

TEST_F(JobNotesTest, AJobStillGoingIsNotRecorded) {
  JobInsert insert;
  insert.project_id = project_;
  insert.kind = "create";
  insert.prompt = "x";
  const std::string id = insert_new_job(*delivery_, insert).value()["id"];
  EXPECT_EQ(record_job_in_project_notes(services(), project_, id).value(),
            (Json{{"changed", false}, {"reason", "still going"}}));
  EXPECT_TRUE(notes_.recorded.empty());
  // The job is still going here too, yet the answer is the project error, so the project is
  // checked before the state.
  EXPECT_EQ(record_job_in_project_notes(services(), "other", id).error().message, "That job is not in this project.");
}

TEST_F(JobNotesTest, RecordsTheRequestSummaryChecksAndSources) {
  // Both the outer blanks and everything from the "---" preparation block on must be gone from the
  // recorded prompt, leaving "Build a timer".
  const std::string id = ended_job("  Build a timer  \n\n---\nAgent preparation: use the notes");
  ASSERT_TRUE(append_job_event(*delivery_, id, "summary", Json{{"text", "first"}}));
  ASSERT_TRUE(append_job_event(*delivery_, id, "check", Json{{"name", "entry-loads"}, {"passed", true}}));
  ASSERT_TRUE(append_job_event(*delivery_, id, "summary", Json{{"text", "Built it."}}));
  // The launch names a page and its revision but an empty revision list, so the page entry is
  // expected with status "none" rather than "supplied".
  ASSERT_TRUE(set_job_activity(*delivery_, id, Json{{"launchContext", {{"pageId", "rec_1"}, {"pageRevision", 4},
                                                                       {"memoryAccess", "read"},
                                                                       {"revisions", Json::array()}}}}));
  chat_ = [](std::string_view) {
    return std::optional(ChatJobLink{"conv_1", "turn_1", "agent_1", Json::array({Json{{"recordId", "r9"}}})});
  };
  auto answer = record_job_in_project_notes(services(), project_, id);
  ASSERT_TRUE(answer) << answer.error().message;
  ASSERT_EQ(notes_.recorded.size(), 1u);
  const JobNotesRecord& record = notes_.recorded[0];
  EXPECT_EQ(record.project_name, "Timer");
  EXPECT_EQ(record.job["prompt"], "Build a timer");
  EXPECT_EQ(record.summary, "Built it.");
  EXPECT_EQ(record.checks, Json::array({Json{{"name", "entry-loads"}, {"passed", true}}}));
  EXPECT_EQ(record.conversation_id, "conv_1");
  EXPECT_EQ(record.agent_id, "agent_1");
  EXPECT_FALSE(record.release);
  EXPECT_FALSE(record.source_revision);
  ASSERT_TRUE(record.sources);
  ASSERT_EQ(record.sources->size(), 2u);
  // The turn's source comes first and gains an origin; the launch page follows as the second
  // entry.
  EXPECT_EQ((*record.sources)[0], (Json{{"origin", "agent preparation"}, {"recordId", "r9"}}));
  EXPECT_EQ((*record.sources)[1]["status"], "none");
  EXPECT_EQ((*record.sources)[1]["recordId"], "rec_1");
}

TEST_F(JobNotesTest, ALaterSummaryWithoutTextHidesEarlierOnesAndReleasesGiveTheirRevision) {
  const std::string id = ended_job("x");
  ASSERT_TRUE(append_job_event(*delivery_, id, "summary", Json{{"text", "first"}}));
  // The newest summary event decides even though it has no text: the record then has no summary,
  // and "first" is not brought back.
  ASSERT_TRUE(append_job_event(*delivery_, id, "summary", Json{{"other", 1}}));
  storage_->add_release(project_, Json{{"id", "rel_1"}, {"name", "Demo"}});
  ASSERT_TRUE(mark_job_released(*delivery_, id, "rel_1", "Demo"));
  ASSERT_TRUE(record_job_in_project_notes(services(), project_, id));
  const JobNotesRecord& record = notes_.recorded.back();
  EXPECT_FALSE(record.summary);
  EXPECT_EQ((*record.release)["name"], "Demo");
  EXPECT_FALSE(record.source_revision);  // the release has no sourceRevision
  EXPECT_FALSE(record.sources);
  EXPECT_FALSE(record.checks);
}

TEST(JobSources, LaunchRevisionsAreSuppliedEntries) {
  Json activity{{"launchContext", {{"pageId", "p"}, {"revisions", {Json{{"recordId", "a"}, {"revision", 2}}}}}}};
  Json sources = job_sources(Json(), activity).value();
  ASSERT_EQ(sources.size(), 2u);
  // Fields the launch revision lacks, here section and trust, are present as null instead of being
  // left out.
  EXPECT_EQ(sources[0], (Json{{"origin", "project notes at launch"}, {"recordId", "a"}, {"revision", 2},
                              {"section", nullptr}, {"status", "supplied"}, {"trust", nullptr}}));
  EXPECT_EQ(sources[1]["status"], "supplied");
  // With neither turn sources nor a launch context the result is none, not an empty list.
  EXPECT_FALSE(job_sources(Json::array(), Json()));
}

TEST(JobRouteReaders, IdsNumbersAndTips) {
  EXPECT_TRUE(is_job_id("job_0123456789abcdefABCDEF01"));
  // In turn: 23 digits, 25 digits, a prefix in the wrong case, and 24 characters of which the last
  // is not hexadecimal.
  for (const char* bad : {"job_0123456789abcdef0123456", "job_0123456789abcdef012345678", "JOB_0123456789abcdef01234567",
                          "job_0123456789abcdef0123456g"}) {
    EXPECT_FALSE(is_job_id(bad)) << bad;
  }
  // %2B decodes to a plus sign, so the reader sees "+5" and accepts the sign.
  EXPECT_EQ(query_number("after=%2B5", "after").value(), 5u);
  EXPECT_EQ(query_number("x=1", "after").value(), std::nullopt);
  // The last value is 2 to the power 64, one more than an unsigned 64-bit number can hold; it must
  // be refused, not wrapped to 0.
  for (const char* bad : {"after=-1", "after=1e3", "after=", "after=+", "after=18446744073709551616"}) {
    EXPECT_EQ(query_number(bad, "after").error(), api_error(400, "Give after as a number.")) << bad;
  }
  EXPECT_EQ(query_number("after=1&after=2", "after").error(), api_error(400, "Send after once."));
  EXPECT_EQ(contribution_tip(Json{{"tip", "abc"}}), "abc");
  EXPECT_FALSE(contribution_tip(Json{{"tip", 3}}));
  EXPECT_FALSE(contribution_tip(Json::object()));
}

TEST(ProjectNotesGate, OnlyReadOrWriteAccessSeesTheNotes) {
  RecordingNotes notes;
  EXPECT_TRUE(job_project_notes(notes, "p", "read").value());
  EXPECT_TRUE(job_project_notes(notes, "p", "write").value());
  // The match is exact: a capital letter, another mode and no mode at all each give no notes.
  for (std::optional<std::string> mode : {std::optional<std::string>("Read"), std::optional<std::string>("none"),
                                          std::optional<std::string>()}) {
    EXPECT_FALSE(job_project_notes(notes, "p", mode).value());
  }
}

}  // namespace
}  // namespace elvast::delivery
