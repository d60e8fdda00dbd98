/*
 * Writes activity through the real store and reads it back, checking order, the limit of 200,
 * damaged rows and the separation between agents. Raw SQL makes the states the writer itself would
 * not produce. The id check for delivery jobs needs no store and stands on its own at the end.
 */
#include "agents/store/agent_activity.h"

#include "agents/store/agents_test_fixture.h"

namespace elvast::agents {
namespace {

class AgentActivityTest : public AgentsTest {
 protected:
  // Goes through memory_->write because the writer expects its caller to hold the lock and the
  // transaction. Gives null on failure.
  Json record(std::string_view agent_id, Json document) {
    auto recorded = memory_->write(
        [&](DbConnection& c) { return record_agent_activity(*store_, c, agent_id, document); });
    EXPECT_TRUE(recorded) << recorded.error().message;
    return recorded.value_or(Json());
  }

  // The actor is pasted between single quotes, so it must not contain one. An empty record id is
  // written as NULL.
  void event(std::string_view actor, std::string_view record_id) {
    exec(fmt::format("INSERT INTO memory_events(id,account_id,record_id,kind,actor,revision,data,created_at) "
                     "VALUES(lower(hex(randomblob(16))),'me',{},'record.updated','{}',NULL,'{{}}','2026-01-01')",
                     record_id.empty() ? "NULL" : fmt::format("'{}'", record_id), actor));
  }
};

TEST_F(AgentActivityTest, TheWriterSetsItsOwnIdentityAndTime) {
  save(agent(1));
  const Json entry = record(id(1), {{"kind", "agent.updated"}, {"id", "mine"}, {"agentId", "x"}, {"createdAt", "y"}});
  EXPECT_EQ(entry["kind"], "agent.updated");
  EXPECT_EQ(entry["agentId"], id(1));
  EXPECT_NE(entry["id"], "mine");
  // 36 characters is a UUID in text form: 32 digits and 4 hyphens.
  EXPECT_EQ(entry["id"].get<std::string>().size(), 36u);
  EXPECT_NE(entry["createdAt"], "y");
}

TEST_F(AgentActivityTest, TheReaderShowsTheNewest200AndSaysWhenThereAreMore) {
  save(agent(1));
  save(agent(2));
  // n runs from 0 to 200. Newest first, the list holds 200 down to 1, and n = 0 is the one left
  // out.
  for (int i = 0; i < 201; ++i) record(id(1), {{"kind", "turn"}, {"n", i}});
  record(id(2), {{"kind", "turn"}, {"n", 0}});
  auto activity = agent_activity(*store_, id(1));
  ASSERT_TRUE(activity);
  ASSERT_EQ((*activity)["entries"].size(), 200u);
  EXPECT_EQ((*activity)["entries"][0]["n"], 200);
  EXPECT_EQ((*activity)["entries"][199]["n"], 1);
  EXPECT_EQ((*activity)["truncated"], true);
  // Exactly 200 is not truncated.
  exec("DELETE FROM local_agent_activity WHERE seq=(SELECT min(seq) FROM local_agent_activity)");
  // The lowest seq was agent 1's n = 0, written first, so 200 of its rows remain.
  EXPECT_EQ(agent_activity(*store_, id(1)).value()["truncated"], false);
}

TEST_F(AgentActivityTest, DamagedEntriesShowAsNullAndOnlyTheAgentsOwnMemoryChangesAreListed) {
  save(agent(1));
  record(id(1), {{"kind", "a"}});
  record(id(1), {{"kind", "b"}});
  exec("UPDATE local_agent_activity SET document='{broken' WHERE document LIKE '%\"kind\":\"a\"%'");
  // Four events, two of them by agent 1. The event without a record was added later, so it comes
  // first in the list.
  event(fmt::format(R"({{"kind":"agent","id":"{}"}})", id(1)), "r1");
  event(fmt::format(R"({{"kind":"agent","id":"{}"}})", id(1)), "");
  event(fmt::format(R"({{"kind":"agent","id":"{}"}})", id(2)), "r2");
  event(R"({"kind":"person","id":"me"})", "r3");
  auto activity = agent_activity(*store_, id(1));
  ASSERT_TRUE(activity) << activity.error().message;
  ASSERT_EQ((*activity)["entries"].size(), 2u);
  EXPECT_EQ((*activity)["entries"][0]["kind"], "b");
  EXPECT_TRUE((*activity)["entries"][1].is_null());
  const Json& changes = (*activity)["documentChanges"];
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_TRUE(changes[0]["recordId"].is_null());
  EXPECT_TRUE(changes[0]["revision"].is_null());
  EXPECT_EQ(changes[1]["recordId"], "r1");
  EXPECT_EQ((*activity)["documentChangesTruncated"], false);
}

TEST_F(AgentActivityTest, AnUnknownAgentHasNoActivityEvenWhenRowsRemain) {
  // An entry with no agent behind it: the agent is looked up first, so the row is not reached.
  exec(fmt::format("INSERT INTO local_agent_activity(id,account_id,agent_id,document) VALUES('x','me','{}','{{}}')",
                   id(7)));
  auto activity = agent_activity(*store_, id(7));
  ASSERT_FALSE(activity);
  EXPECT_EQ(activity.error().status, 404);
}

TEST(DeliveryJobId, AcceptsOnlyTheCanonicalForm) {
  const std::string hex24 = "0123456789abcdefABCDEF01";
  struct Case {
    std::string text;
    bool valid;
  };
  // Besides the valid form: one digit short, one too many, a capital in the prefix, and a
  // non-digit at the end and at the start.
  const std::vector<Case> cases = {
      {"job_" + hex24, true},
      {"job_" + hex24.substr(1), false},
      {"job_" + hex24 + "0", false},
      {"Job_" + hex24, false},
      {"job_" + hex24.substr(0, 23) + "g", false},
      {"job_g" + hex24.substr(1), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_delivery_job_id(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace elvast::agents
