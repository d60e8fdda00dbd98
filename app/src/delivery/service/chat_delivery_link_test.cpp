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

}  // namespace
}  // namespace elvast::delivery
