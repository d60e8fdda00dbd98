#include "chat/agents_adapter/chat_agents_adapter.h"

#include "agents/documents/agent_documents.h"
#include "agents/store/agent_activity.h"
#include "agents/store/agents_test_fixture.h"
#include "db/db_query.h"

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

TEST_F(AgentsTest, EachPreparedTurnStoresItsOwnSnapshot) {
  auto made = memory_->write([&](DbConnection& c) {
    return create_agent(*store_, c, Json{{"name", "Reader"}, {"instructions", "Be brief."}}, std::nullopt);
  });
  ASSERT_TRUE(made) << made.error().message;
  const std::string agent_id = (*made)["id"];
  auto chat = chat_agents_over(store_);
  auto first = chat->prepare_context(agent_id, "reply");
  ASSERT_TRUE(first) << first.error().message;
  auto second = chat->prepare_context(agent_id, "reply");
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_TRUE(first->id && second->id);
  EXPECT_NE(*first->id, *second->id);
  EXPECT_EQ(first->instructions, "Be brief.");
  const auto stored = store_->memory->read([&](DbConnection& c) {
    return query_optional(c, "SELECT count(*) FROM local_agent_contexts WHERE agent_id=?1",
                          [](const DbRow& row) { return row.integer(0); }, agent_id);
  });
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, 2);
  EXPECT_EQ(chat->prepare_context(id(9), "reply").error().status, 404);
}

}  // namespace
}  // namespace elvast::agents
