/*
 * Checks two helpers of the job context against real files and chat tables: that only a failed
 * save leaves a line in runner.log, and that a job's Memory access is found through its chat link
 * and the agent named there. The agents are a fake with access set by hand.
 */
#include "delivery/runner/job_context.h"

#include <gtest/gtest.h>

#include "chat/store/service/chat_service_fakes.h"
#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/chat_test_fixture.h"
#include "core/json_file.h"
#include "core/temp_folder.h"

namespace elvast::delivery {
namespace {

using AskingAgent = chat::ChatTablesTest;

// A job goes on when a change to its row fails, but the failure must be seen.
TEST(LogUnsaved, AFailedChangeToAJobIsWrittenToTheRunnerLogAndASavedOneIsNot) {
  TempFolder folder;
  log_unsaved(folder.path(), "job_a", "end", std::expected<void, ApiError>{});
  EXPECT_FALSE(std::filesystem::exists(folder / "runner.log"));
  // The value type is long here and void above, so the template is compiled for both.
  log_unsaved(folder.path(), "job_a", "end", std::expected<long, ApiError>(std::unexpected(api_error(500, "The disk is full."))));
  auto log = read_file_bytes(folder / "runner.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(" job job_a end not saved: The disk is full.\n"), std::string::npos) << *log;
}

TEST_F(AskingAgent, AJobAskedForInAnAgentsConversationCarriesThatAgentsMemoryAccess) {
  const std::string conversation = make_conversation(1);
  // Both jobs hang on one conversation and differ in the agent alone, so the answers below must
  // come from each job's own link.
  for (const auto& [request, job, agent] : {std::tuple("r1", "job_a", std::optional<std::string>("a1")),
                                            std::tuple("r2", "job_b", std::optional<std::string>())}) {
    chat::ChatJob link;
    link.request_id = request;
    link.conversation_id = conversation;
    link.job_id = job;
    link.project_id = "p1";
    link.agent_id = agent;
    link.turn_id = "t1";
    link.created_at = "2026-01-01T00:00:00.000Z";
    ASSERT_TRUE(memory().write([&](DbConnection& c) { return chat::insert_chat_job(c, "me", link); }));
  }
  auto agents = std::make_shared<chat::FakeAgents>();
  agents->access["a1"] = "read";
  JobContext context;
  context.chat = chat_;
  context.agents = agents;
  EXPECT_EQ(asking_agent_memory_access(context, "job_a"), "read");
  // A link without an agent, a job asked for outside chat, or no agents at all.
  EXPECT_EQ(asking_agent_memory_access(context, "job_b"), "none");
  EXPECT_EQ(asking_agent_memory_access(context, "job_c"), "none");
  // The link of job_a stays in the table, so "none" now comes from the missing agents alone.
  context.agents.reset();
  EXPECT_EQ(asking_agent_memory_access(context, "job_a"), "none");
}

}  // namespace
}  // namespace elvast::delivery
