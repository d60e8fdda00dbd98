/*
 * Exercises the agents store against a real SQLite database, from renaming on open to the limits
 * on history and snapshots. Rows go in through `save` when the store's own write path is wanted,
 * and through raw SQL when a test needs a state that path would not leave behind, such as a stale
 * fingerprint or another account's row. The fixture's helpers each take the Memory lock
 * themselves, so a test takes its own `held` lock only after its last helper call.
 */
#include "agents/store/agents_store.h"

#include "agents/store/agent_activity.h"
#include "agents/store/agents_test_fixture.h"

namespace elvast::agents {
namespace {

TEST_F(AgentsTest, ReopeningRenamesOnlyAssistantsWithAnOldDefaultName) {
  struct Case {
    Json extra;
    bool renamed;
  };
  // Members not named here come from `agent()`: main false and starter null. The third case is
  // therefore a main agent without a starter, and the fifth shows that being main is not enough
  // once another starter is set.
  const std::vector<Case> cases = {
      {{{"starter", "assistant"}, {"name", "Assistant"}}, true},
      {{{"starter", "assistant"}, {"name", "Helper"}}, false},
      {{{"main", true}, {"name", "Main agent"}}, true},
      {{{"main", false}, {"name", "Main agent"}}, false},
      {{{"main", true}, {"starter", "builder"}, {"name", "Main agent"}}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) save(agent(static_cast<int>(i), cases[i].extra));

  // SetUp opened the store before these rows existed, so the first round does the renaming. The
  // second must find nothing left to do.
  for (int round = 0; round < 2; ++round) {
    auto reopened = open_agents_store(memory_, "me");
    ASSERT_TRUE(reopened) << reopened.error().message;
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    auto stored = load(id(static_cast<int>(i)));
    ASSERT_TRUE(stored);
    const bool renamed = (*stored)["name"] == "Tibrel";
    EXPECT_EQ(renamed, cases[i].renamed);
    // `agent(i)` builds the saved revision again, for agent 0 the one ending in 000000001000, so a
    // difference means that the rename gave the document a new revision.
    EXPECT_EQ((*stored)["revision"] != agent(static_cast<int>(i))["revision"], cases[i].renamed);
    auto activity = agent_activity(*store_, id(static_cast<int>(i)));
    ASSERT_TRUE(activity);
    // Renamed once however often the store is opened.
    ASSERT_EQ((*activity)["entries"].size(), cases[i].renamed ? 1u : 0u);
    if (!cases[i].renamed) continue;
    const Json& entry = (*activity)["entries"][0];
    EXPECT_EQ(entry["kind"], "agent.renamed");
    EXPECT_EQ(entry["actor"], Json({{"kind", "system"}}));
    EXPECT_EQ(entry["status"], "starter-default");
    // The activity entry must carry the revision after the rename, not the one it replaced.
    EXPECT_EQ(entry["agentRevision"], (*stored)["revision"]);
  }
}

TEST_F(AgentsTest, AnotherAccountIsRefusedBeforeAnythingIsCreated) {
  // A separate folder is needed because SetUp has already created the agent tables in the
  // fixture's own database.
  TempFolder other;
  auto memory = memory::open_memory_store(other / "memory", "me");
  ASSERT_TRUE(memory);
  auto refused = open_agents_store(*memory, "someone-else");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), api_error(403, "Use this local profile's own Memory."));
  auto held = (*memory)->lock();
  // sqlite_master lists indexes and triggers as well as tables, so a leftover of either kind with
  // this prefix would also be counted.
  auto tables = query_optional(held.connection(), "SELECT count(*) FROM sqlite_master WHERE name LIKE 'local_agent%'",
                               [](const DbRow& row) { return row.integer(0); });
  EXPECT_EQ(tables.value(), 0);
}

TEST_F(AgentsTest, StoredDocumentsAreVerifiedOnEveryRead) {
  save(agent(1));
  save(agent(2));
  save(agent(3));
  // The edited text is still valid JSON, so only the fingerprint, left as it was, gives the change
  // away. Agent 3 below fails earlier, at parsing, and so gets a different message.
  exec(fmt::format("UPDATE local_agents SET document=replace(document,'Agent 2','Agent X') WHERE id='{}'", id(2)));
  exec(fmt::format("UPDATE local_agents SET document='not json' WHERE id='{}'", id(3)));
  // The doubled braces reach SQL as an empty object. The row must look absent to "me", with the
  // same 404 as agent 9, which has no row.
  exec(fmt::format("INSERT INTO local_agents VALUES('{}','someone-else','{{}}','x')", id(4)));
  {
    // A row whose document names another agent, fingerprinted as stored.
    Json moved = agent(6);
    // Text and fingerprint agree here, so `parse_stored_document` accepts the row. Only comparing
    // the row's id with the one inside the document can refuse it.
    exec(fmt::format("INSERT INTO local_agents VALUES('{}','me','{}','{}')", id(5), canonical_document_text(moved),
                     document_fingerprint(moved)));
  }
  struct Case {
    int agent;
    ApiError error;
  };
  const std::vector<Case> cases = {
      {2, api_error(409, "Agent data changed outside Elvast. Existing data is retained for recovery.")},
      {3, api_error(409, "Local agent data needs recovery. Existing data is retained.")},
      {4, api_error(404, "Agent not found in this local profile.")},
      {5, api_error(409, "Agent identity changed outside Elvast.")},
      {9, api_error(404, "Agent not found in this local profile.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    auto loaded = load(id(c.agent));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), c.error);
  }
  // Damage to its neighbours does not stop an intact agent from loading by id, while the whole
  // list below fails.
  EXPECT_TRUE(load(id(1)));
  auto held = memory_->lock();
  auto all = load_agents(*store_, held.connection());
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().status, 409);
}

TEST_F(AgentsTest, SavingReplacesInPlaceAndNeverTouchesAnotherAccountsRow) {
  save(agent(1));
  save(agent(2));
  save(agent(1, {{"name", "Renamed"}}));
  exec(fmt::format("INSERT INTO local_agents VALUES('{}','someone-else','{{}}','kept')", id(3)));
  // `save` asserts success, so this also checks that a row held by another account is not reported
  // as an error.
  save(agent(3));
  auto held = memory_->lock();
  auto all = load_agents(*store_, held.connection());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0]["name"], "Renamed");
  EXPECT_EQ((*all)[1]["id"], id(2));
  auto foreign = query_optional(held.connection(), "SELECT fingerprint FROM local_agents WHERE id=?",
                                [](const DbRow& row) { return row.text(0); }, id(3));
  // "kept" is no SHA-256 text, so any overwrite of the row would show here.
  EXPECT_EQ(foreign.value(), "kept");
}

TEST_F(AgentsTest, TheHistoryAllowanceCountsTheWholeNewText) {
  // Fill the account to ten bytes short of the allowance with one activity text.
  const std::int64_t filler = kAgentHistoryAllowance - 10;
  // The filler is NUL bytes, and SQLite's length() of a text stops at the first NUL. The allowance
  // must therefore be measured in bytes, or this row would count as empty.
  exec(fmt::format("INSERT INTO local_agent_activity(id,account_id,agent_id,document) "
                   "VALUES('big','me','a',CAST(zeroblob({}) AS TEXT))",
                   filler));
  // Another account's history does not count.
  exec("INSERT INTO local_agent_activity(id,account_id,agent_id,document) VALUES('other','else','a','0123456789')");
  auto held = memory_->lock();
  // The filler is 67,108,854 bytes, so 10 more reach exactly 67,108,864 and are allowed, while 11
  // go one byte over.
  EXPECT_TRUE(check_agent_history_allowance(*store_, held.connection(), 10));
  auto refused = check_agent_history_allowance(*store_, held.connection(), 11);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            api_error(507, "Local agent history's 64 MiB allowance is full. Existing history is retained."));
}

TEST_F(AgentsTest, ContextSnapshotsCanNeitherChangeNorGo) {
  // SQLite triggers fire per affected row, so the table needs a row for the update and the delete
  // to be refused.
  exec("INSERT INTO local_agent_contexts VALUES('c','me','a','{}','f')");
  auto held = memory_->lock();
  auto updated = held.connection().execute("UPDATE local_agent_contexts SET document='[]'");
  ASSERT_FALSE(updated);
  EXPECT_NE(updated.error().message.find("Context snapshots are immutable"), std::string::npos);
  auto deleted = held.connection().execute("DELETE FROM local_agent_contexts");
  ASSERT_FALSE(deleted);
  EXPECT_NE(deleted.error().message.find("Context snapshots are retained"), std::string::npos);
}

}  // namespace
}  // namespace elvast::agents
