#include "chat/agents_adapter/chat_agents_adapter.h"

#include "agents/store/agent_activity.h"
#include "agents/store/agents_test_fixture.h"

namespace elvast::agents {
namespace {

using chat::chat_agents_over;

Json access_to_agents(std::string_view level) { return {{"personality", {{"access", {{"agents", level}}}}}}; }

TEST_F(AgentsTest, ConsultationsNeedTwoActiveAgentsAndTheSendersLeave) {
  save(agent(1, access_to_agents("ask")));
  save(agent(2, access_to_agents("create")));
  save(agent(3, access_to_agents("none")));
  save(agent(4, {{"status", "archived"}}));
  save(agent(5));
  auto chat = chat_agents_over(store_);
  struct Case {
    int sender, recipient;
    std::optional<ApiError> refusal;
  };
  const std::vector<Case> cases = {
      {1, 2, std::nullopt},
      {2, 1, std::nullopt},
      {1, 1, api_error(400, "An agent cannot consult itself.")},
      {1, 4, api_error(409, "An archived agent takes no part in a consultation.")},
      {3, 1, api_error(403, "This agent's Canvas does not allow consultations.")},
      {5, 1, api_error(403, "This agent's Canvas does not allow consultations.")},
      {1, 9, api_error(404, "Agent not found in this local profile.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sender << " -> " << c.recipient);
    auto access = chat->consult_access(id(c.sender), id(c.recipient));
    EXPECT_EQ(access.has_value(), !c.refusal);
    if (c.refusal && !access) {
      EXPECT_EQ(access.error(), *c.refusal);
    }
  }
}

TEST_F(AgentsTest, ChatSeesAgentsAsSummariesAndRecordsTheirActivity) {
  save(agent(1, {{"name", nullptr}, {"canvasId", "canvas-1"}}));
  auto chat = chat_agents_over(store_);
  auto record = chat->agent(id(1));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "Agent");
  EXPECT_EQ(record->canvas_id, "canvas-1");
  EXPECT_EQ(chat->agent(id(2)).error().status, 404);
  chat->record_activity(id(1), {{"kind", "conversation.created"}, {"conversationId", "c1"}});
  auto activity = agent_activity(*store_, id(1));
  ASSERT_TRUE(activity);
  ASSERT_EQ((*activity)["entries"].size(), 1u);
  EXPECT_EQ((*activity)["entries"][0]["conversationId"], "c1");
}

}  // namespace
}  // namespace elvast::agents
