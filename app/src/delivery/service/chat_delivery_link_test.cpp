/*
 * Exercises the chat link against the fixture's delivery and its stores. The first test writes
 * through the delivery functions and reads through the link, the second sends commands through the
 * link, and the third follows one job from request to project notes. Steps within a test build on
 * each other: a job made early is later waited on, stopped or ended, so their order matters.
 */
#include "delivery/service/chat_delivery_link.h"

#include <gtest/gtest.h>

#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/conversation.h"
#include "core/try.h"
#include "delivery/service/service_test_fixture.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_progress.h"
#include "memory/project_notes/note_runs.h"
#include "memory/reads/record_read.h"

namespace elvast::delivery {
namespace {

using ChatDeliveryLinkTest = testing::DeliveryServiceTest;

TEST_F(ChatDeliveryLinkTest, ChatSeesTheJobsEventsAndProjectsOfThisDelivery) {
  auto chat = chat_delivery(delivery_);
  // Made through the service and not through the link, so finding it below shows that both work on
  // the same store.
  const Json created = create_job(*delivery_, project_, Json{{"kind", "create"}, {"prompt", "A timer."}}).value();
  const std::string id = created["id"];
  const chat::DeliveryJob job = chat->get_project_job(project_, id).value();
  EXPECT_EQ(job.state, "queued");
  // A fresh job asks nothing, and chat_job turns that absence into a JSON null.
  EXPECT_TRUE(job.pending.is_null());
  EXPECT_EQ(chat->get_project_job("elsewhere", id).error(), api_error(404, "That job is not in this project."));
  EXPECT_EQ(chat->job_json(job, 0)["id"], id);
  ASSERT_TRUE(append_job_event(*delivery_->store, id, "note", Json{{"text", "hi"}}));
  // Reads from the start with room for ten events. The check below looks at the last one, because
  // creating the job may have written events of its own.
  const auto events = chat->job_events_after(id, 0, 10).value();
  ASSERT_FALSE(events.empty());
  // Compares the whole object, so an extra field beside kind and data would fail the test as well.
  EXPECT_EQ(events.back(), (Json{{"kind", "note"}, {"data", {{"text", "hi"}}}}));
  EXPECT_EQ(chat->recent_jobs(5).value().at(0).id, id);
  EXPECT_TRUE(chat->runner_alive().alive);
  EXPECT_EQ(chat->list_projects().value().at(0)["id"], project_);

  // A job waiting on the person shows chat its phase, its step and what it asks.
  const Json question{{"requestId", "r1"}, {"tool", "AskUserQuestion"}};
  // Puts the job into the waiting state directly in the store, so no runner or agent has to ask a
  // real question.
  ASSERT_TRUE(update_job_progress(*delivery_->store, id, "waiting-input", "agent", "A question waits for you.",
                                  {question}, Json{{"lastStep", "Builder asked"}}));
  const chat::DeliveryJob waiting = chat->get_project_job(project_, id).value();
  EXPECT_EQ(waiting.state, "waiting-input");
  EXPECT_EQ(waiting.phase, "agent");
  EXPECT_EQ(waiting.activity["lastStep"], "Builder asked");
  // The one question comes back inside an array, since a job's pending value is a list even when
  // it holds a single entry.
  EXPECT_EQ(waiting.pending, Json::array({question}));
}

TEST_F(ChatDeliveryLinkTest, ChatStartsStopsAndNamesJobsThroughThisDelivery) {
  auto chat = chat_delivery(delivery_);
  const std::string reserved = "job_0123456789abcdef01234567";
  const Json body{{"kind", "create"}, {"prompt", "A timer."}, {"name", "Timer"}};
  // The reserved id makes the job once, however often chat asks.
  EXPECT_EQ(chat->create_job(project_, body, reserved).value()["id"], reserved);
  // The second call must succeed with the same id rather than fail as a duplicate; the list below
  // then has to hold one job, not two.
  EXPECT_EQ(chat->create_job(project_, body, reserved).value()["id"], reserved);
  const auto listed = chat->list_project_jobs(project_).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Timer");

  // A wait for a queued job's events ends as soon as one is there.
  ASSERT_TRUE(append_job_event(*delivery_->store, reserved, "note", Json{{"text", "hi"}}));
  // The event is appended beforehand because this same thread does the waiting. The 20,000 ms is a
  // ceiling that the test does not expect to reach.
  EXPECT_TRUE(chat->wait_for_job_events(reserved, 0, std::chrono::milliseconds(20000)));

  // The job is still queued, so there is no running work to wind down and the answer already shows
  // the final state.
  const Json stopped = chat->stop_job(project_, reserved).value();
  EXPECT_EQ(stopped["state"], "canceled");
  // A canceled job takes no more answers; the false here is an error result, not a JSON value.
  EXPECT_FALSE(chat->answer_job(project_, reserved, Json{{"text", "go on"}}));
  EXPECT_EQ(chat->open_release(project_, "rel_missing").error().status, 404);

  // A running job whose runner is gone is marked interrupted.
  const std::string running = "job_0123456789abcdef0123456a";
  // A second job is needed because the first is canceled by now. Its id differs from the reserved
  // one in the last character.
  ASSERT_TRUE(chat->create_job(project_, body, running));
  // Marks the job as running by hand. No runner has taken it, which is just the state that
  // interrupt_orphaned_jobs looks for.
  ASSERT_TRUE(update_job_progress(*delivery_->store, running, "running", "agent", "Working.", {}, Json::object()));
  ASSERT_TRUE(chat->interrupt_orphaned_jobs());
  EXPECT_EQ(chat->get_project_job(project_, running).value().state, "interrupted");

  // The value() is needed: a result that holds false still counts as true when tested itself, so
  // without it this would check for success and not for the answer.
  EXPECT_FALSE(chat->release_name_taken(project_, "Timer 2").value());
  EXPECT_EQ(chat->create_project(Json{{"name", "Timer"}, {"kind", "software"}}).error().status, 409);
  EXPECT_TRUE(chat->create_project(Json{{"name", "Timer-2"}, {"kind", "software"}}).value()["id"].is_string());

  // Without a grant for the project folders Claude Code may not work there.
  EXPECT_FALSE(chat->project_grant_blocker());
  // The link made at the start is used again after this, which shows that it asks for the grant
  // each time.
  grant_.reset();
  EXPECT_EQ(chat->project_grant_blocker(), "Direct work needs a grant for the project folders.");
  EXPECT_EQ(chat->projects_work_folder(), projects_work_folder(*delivery_));
}

// Goes through the job's life in order: a job still going is not recorded, an ended one is, and
// asking again changes nothing. The conversation and chat job rows are written in between, as the
// notes take the conversation and turn ids from them.
TEST_F(ChatDeliveryLinkTest, AnEndedJobIsRecordedInItsProjectsNotesWithTheTurnThatAskedForIt) {
  auto chat = chat_delivery(delivery_);
  const std::string job = "job_0123456789abcdef01234567";
  // The prompt has two parts, the person's request and, below the "---" line, text added by the
  // agent. The end of the test checks that the second part stays out of the notes page.
  const Json body{{"kind", "create"}, {"prompt", "A kitchen timer.\n\n---\nAgent preparation:\nthe agent's notes"}};
  ASSERT_TRUE(chat->create_job(project_, body, job));
  EXPECT_EQ(chat->job_context_json(project_, job).value(), (Json{{"changed", false}, {"reason", "still going"}}));
  EXPECT_EQ(chat->job_context_json("elsewhere", job).error().status, 404);

  // The conversation that asked for the job.
  memory::MemoryStore& memory = *delivery_->chat->memory;
  // Both rows go in through one write, the conversation first and then the chat job that names it.
  // They must exist before the job is recorded, or the note would have no turn to point to.
  ASSERT_TRUE(memory.write([&](DbConnection& c) -> std::expected<void, ApiError> {
    TRY(chat::insert_conversation(c, "me", "conv-1", "Timer", "chat", true, std::nullopt));
    return chat::insert_chat_job(c, "me", chat::ChatJob{.request_id = "req-1", .conversation_id = "conv-1",
                                                        .job_id = job, .project_id = project_, .agent_id = "ada",
                                                        .turn_id = "turn-1", .created_at = "2026-01-01T00:00:00Z"});
  }));
  // Ends the job straight in the store, as a failure, which shows that a job need not succeed to
  // be recorded.
  ASSERT_TRUE(end_job(*delivery_->store, job, "failed", "Broke.", std::nullopt));
  const Json recorded = chat->job_context_json(project_, job).value();
  // An ASSERT, because the lines below read noteId and pageId from this answer; the dump shows the
  // reason when nothing was recorded.
  ASSERT_EQ(recorded["changed"], true) << recorded.dump();
  const Json run = memory::get_record(memory, recorded["noteId"].get<std::string>()).value();
  EXPECT_EQ(run["props"]["jobId"], job);
  EXPECT_EQ(run["props"]["conversationId"], "conv-1");
  EXPECT_EQ(run["props"]["turnId"], "turn-1");
  // The page's goal is the person's own request, without the agent's preparation.
  const Json page = memory::get_record(memory, recorded["pageId"].get<std::string>()).value();
  // The quotation marks belong to the searched text. They match a JSON string that is exactly the
  // request, so a goal with the preparation still attached would not be found.
  EXPECT_NE(page.dump().find("\"A kitchen timer.\""), std::string::npos) << page.dump();
  EXPECT_EQ(page.dump().find("the agent's notes"), std::string::npos);
  // The notes' own lookup by project and job has to lead to the same note that the link reported.
  EXPECT_EQ(memory::project_notes_refs(memory, project_, job).value()["note"], recorded["noteId"]);
  // Chat reads the jobs on every poll: the same end is recorded once.
  EXPECT_EQ(chat->job_context_json(project_, job).value()["changed"], false);
}

}  // namespace
}  // namespace elvast::delivery
