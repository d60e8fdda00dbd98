#include "delivery/service/chat_delivery_link.h"

#include <gtest/gtest.h>

#include "delivery/service/service_test_fixture.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_progress.h"

namespace elvast::delivery {
namespace {

using ChatDeliveryLinkTest = testing::DeliveryServiceTest;

TEST_F(ChatDeliveryLinkTest, ChatSeesTheJobsEventsAndProjectsOfThisDelivery) {
  auto chat = chat_delivery(delivery_);
  const Json created = create_job(*delivery_, project_, Json{{"kind", "create"}, {"prompt", "A timer."}}).value();
  const std::string id = created["id"];
  const chat::DeliveryJob job = chat->get_project_job(project_, id).value();
  EXPECT_EQ(job.state, "queued");
  EXPECT_TRUE(job.pending.is_null());
  EXPECT_EQ(chat->get_project_job("elsewhere", id).error(), api_error(404, "That job is not in this project."));
  EXPECT_EQ(chat->job_json(job, 0)["id"], id);
  ASSERT_TRUE(append_job_event(*delivery_->store, id, "note", Json{{"text", "hi"}}));
  const auto events = chat->job_events_after(id, 0, 10).value();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (Json{{"kind", "note"}, {"data", {{"text", "hi"}}}}));
  EXPECT_EQ(chat->recent_jobs(5).value().at(0).id, id);
  EXPECT_TRUE(chat->runner_alive().alive);
  EXPECT_EQ(chat->list_projects().value().at(0)["id"], project_);

  // A job waiting on the person shows chat its phase, its step and what it asks.
  const Json question{{"requestId", "r1"}, {"tool", "AskUserQuestion"}};
  ASSERT_TRUE(update_job_progress(*delivery_->store, id, "waiting-input", "agent", "A question waits for you.",
                                  {question}, Json{{"lastStep", "Builder asked"}}));
  const chat::DeliveryJob waiting = chat->get_project_job(project_, id).value();
  EXPECT_EQ(waiting.state, "waiting-input");
  EXPECT_EQ(waiting.phase, "agent");
  EXPECT_EQ(waiting.activity["lastStep"], "Builder asked");
  EXPECT_EQ(waiting.pending, Json::array({question}));
}

TEST_F(ChatDeliveryLinkTest, ChatStartsStopsAndNamesJobsThroughThisDelivery) {
  auto chat = chat_delivery(delivery_);
  const std::string reserved = "job_0123456789abcdef01234567";
  const Json body{{"kind", "create"}, {"prompt", "A timer."}, {"name", "Timer"}};
  // The reserved id makes the job once, however often chat asks.
  EXPECT_EQ(chat->create_job(project_, body, reserved).value()["id"], reserved);
  EXPECT_EQ(chat->create_job(project_, body, reserved).value()["id"], reserved);
  const auto listed = chat->list_project_jobs(project_).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Timer");

  // A wait for a queued job's events ends as soon as one is there.
  ASSERT_TRUE(append_job_event(*delivery_->store, reserved, "note", Json{{"text", "hi"}}));
  EXPECT_TRUE(chat->wait_for_job_events(reserved, 0, std::chrono::milliseconds(20000)));

  const Json stopped = chat->stop_job(project_, reserved).value();
  EXPECT_EQ(stopped["state"], "canceled");
  EXPECT_FALSE(chat->answer_job(project_, reserved, Json{{"text", "go on"}}));
  EXPECT_EQ(chat->open_release(project_, "rel_missing").error().status, 404);

  // A running job whose runner is gone is marked interrupted.
  const std::string running = "job_0123456789abcdef0123456a";
  ASSERT_TRUE(chat->create_job(project_, body, running));
  ASSERT_TRUE(update_job_progress(*delivery_->store, running, "running", "agent", "Working.", {}, Json::object()));
  ASSERT_TRUE(chat->interrupt_orphaned_jobs());
  EXPECT_EQ(chat->get_project_job(project_, running).value().state, "interrupted");

  EXPECT_FALSE(chat->release_name_taken(project_, "Timer 2").value());
  EXPECT_EQ(chat->create_project(Json{{"name", "Timer"}, {"kind", "software"}}).error().status, 409);
  EXPECT_TRUE(chat->create_project(Json{{"name", "Timer-2"}, {"kind", "software"}}).value()["id"].is_string());

  // Without a grant for the project folders Claude Code may not work there.
  EXPECT_FALSE(chat->project_grant_blocker());
  grant_.reset();
  EXPECT_EQ(chat->project_grant_blocker(), "Direct work needs a grant for the project folders.");
  EXPECT_EQ(chat->projects_work_folder(), projects_work_folder(*delivery_));
}

}  // namespace
}  // namespace elvast::delivery
