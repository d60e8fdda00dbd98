/*
 * Exercises prepare_turn through the chat request fixture: each test arranges a conversation, its
 * messages and the neighbouring services, prepares a turn, then checks the returned turn, its
 * manifest and what was stored. reply() builds the ordinary input and prepare() passes it on with
 * an optional tool offer. Table tests call fresh_case() before arranging each row, because the
 * neighbours are shared state that an earlier row may have changed. The tests cover queueing,
 * blocking, the choice of provider and model, tools, project notes and the history limit.
 */
#include "chat/mod/turn_preparation.h"

#include <gtest/gtest.h>

#include "chat/context/turn_context.h"
#include "chat/store/requests/request_test_fixture.h"
#include "core/text.h"
#include "memory/project_notes/notes_model.h"
#include "memory/project_notes/notes_page.h"
#include "memory/reads/record_read.h"
#include "memory/records/record_update.h"

namespace elvast::chat {
namespace {

class TurnPreparationTest : public ChatRequestTest {
 protected:
  void SetUp() override {
    // The base goes first: claude_ belongs to it, so a later base set-up could overwrite the path
    // given below.
    ChatRequestTest::SetUp();
    conversation_ = make_conversation(1);
    // With a path set, a reply can be queued; the case that resets it gets a turn blocked as
    // claude-missing.
    claude_ = "/usr/local/bin/claude";
  }

  // Reads conversation_ when called, so a case must have its conversation before it builds its
  // input. For a job or consultation the caller changes the kind and clears the request message
  // id.
  TurnPreparation reply(std::string_view message_id, std::string text = "Hello?") {
    return TurnPreparation{.conversation_id = conversation_,
                           .history_conversation_id = conversation_,
                           .agent = agents_->agent(ada_).value(),
                           .kind = "reply",
                           .request_message_id = std::string(message_id),
                           .request_text = std::move(text),
                           .request_label = "The person's message",
                           .history_messages = 20,
                           .history_characters = 24000};
  }

  // A new conversation and neighbours as SetUp left them, for one case of a table.
  void fresh_case(int n) {
    agents_->preparation_refusal.reset();
    agents_->contexts.clear();
    agents_->access.clear();
    agents_->activity.clear();
    // An unreadable status keeps a ChatGPT turn blocked at sign-in; cases that need one to run set
    // a signed-in status themselves.
    chatgpt_->status = std::unexpected(api_error(503, "unreadable"));
    claude_ = "/usr/local/bin/claude";
    // Reopening undoes the case that opened the service without devices.
    open_service(true);
    // Cleared after the service is opened, so that only starts from this case's own steps are
    // counted.
    delivery_->runner_starts = 0;
    conversation_ = make_conversation(n);
  }

  // Without a second argument the offer is an empty function, and the turn is prepared with no
  // tool source at all.
  std::expected<ChatTurn, ApiError> prepare(const TurnPreparation& input, ToolOffer tools = {}) {
    return prepare_turn(*service_, input, tools);
  }

  std::string conversation_;
};

TEST_F(TurnPreparationTest, AReplyIsQueuedOncePerMessageAndWakesTheRunner) {
  add_message(conversation_, "person", "me", "Earlier words", 10);
  const auto message = add_message(conversation_, "person", "me", "Hello?", 11);
  auto turn = prepare(reply(message)).value();
  EXPECT_EQ(turn.state, "queued");
  EXPECT_EQ(turn.message, "Waiting for the agent.");
  EXPECT_EQ(turn.manifest["model"], Json({{"chosen", nullptr}, {"effort", nullptr}, {"provider", "claude-code"},
                                          {"accountId", nullptr}, {"source", "provider default"}}));
  EXPECT_EQ(turn.manifest["tools"]["reason"], "Claude Code discussion turns run without Elvast tools.");
  EXPECT_EQ(turn.manifest["preparation"]["status"], "read");
  // A pinned length: an edit that changes the size of the contract text has to change this number
  // too.
  EXPECT_EQ(turn.manifest["contract"]["characters"], 513);
  EXPECT_EQ(turn.manifest["work"]["offered"], true);
  // Message 11 is the request itself and is left out of the history; only message 10 counts as
  // earlier words.
  EXPECT_EQ(turn.manifest["history"]["messageIds"], Json::array({uid(10)}));
  EXPECT_NE(turn.prompt.find("[Person] Earlier words"), std::string::npos);
  EXPECT_NE(turn.system.find("```elvast-work\n"), std::string::npos);
  // The total covers exactly the two texts the agent is given, system and prompt, so nothing can
  // be added to either without being accounted for.
  EXPECT_EQ(turn.manifest["totals"]["characters"], char_count(turn.system) + char_count(turn.prompt));
  EXPECT_EQ(delivery_->runner_starts, 1);
  ASSERT_EQ(agents_->activity.size(), 1u);
  EXPECT_EQ(agents_->activity[0].second["kind"], "turn.prepared");

  // Preparing again for the same message must return the first row, not queue a second answer.
  auto again = prepare(reply(message)).value();
  EXPECT_EQ(again.id, turn.id);
  EXPECT_EQ(count("SELECT count(*) FROM chat_turns"), 1);
}

TEST_F(TurnPreparationTest, TurnsThatCannotRunAreStoredBlockedWithTheirReason) {
  struct Case {
    const char* name;
    // Runs after fresh_case, so a row states only how it differs from a turn that could run.
    std::function<void()> arrange;
    const char* kind;
    const char* state;
    const char* code;
  };
  // A null code means that no blocker is expected. The job row shows that a missing Claude Code
  // blocks a reply but not a job, which is merely recorded.
  const Case cases[] = {
      {"claude missing", [&] { claude_.reset(); }, "reply", "blocked", "claude-missing"},
      {"no devices", [&] { open_service(false); }, "reply", "blocked", "execution-unavailable"},
      {"preparation", [&] { agents_->preparation_refusal = api_error(409, "This agent is archived."); }, "reply",
       "blocked", "preparation-unavailable"},
      {"chatgpt signed out", [&] { agents_->contexts[ada_].provider = "chatgpt"; }, "reply", "blocked",
       "chatgpt-sign-in"},
      {"job without claude", [&] { claude_.reset(); }, "job", "recorded", nullptr},
      {"consultation", [] {}, "consult", "preparing", nullptr},
  };
  int n = 100;
  for (const auto& c : cases) {
    fresh_case(++n);
    c.arrange();
    auto input = reply(add_message(conversation_, "person", "me", "Hi", n + 1000));
    input.kind = c.kind;
    // Only a reply answers a message; the other kinds are prepared without a request message id.
    if (input.kind != "reply") input.request_message_id.reset();
    auto turn = prepare(input);
    ASSERT_TRUE(turn) << c.name << ": " << turn.error().message;
    EXPECT_EQ(turn->state, c.state) << c.name;
    EXPECT_EQ(turn->blocker ? (*turn->blocker)["code"] : Json(nullptr), c.code ? Json(c.code) : Json(nullptr)) << c.name;
    // A blocked turn is over as soon as it is stored, so it has an end time; recorded and
    // preparing turns have none.
    EXPECT_EQ(turn->ended_at.has_value(), std::string_view(c.state) == "blocked") << c.name;
    // Neither a blocked, a recorded nor a preparing turn may wake the runner.
    EXPECT_EQ(delivery_->runner_starts, 0) << c.name;
  }
  // A job turn needs its agent's preparation: without it nothing is stored.
  fresh_case(++n);
  // A baseline instead of zero, since the rows above may have left turns behind.
  const auto stored = count("SELECT count(*) FROM chat_turns");
  agents_->preparation_refusal = api_error(409, "This agent is archived.");
  // This message id never reaches prepare_turn; it is cleared two lines below.
  auto input = reply("unused");
  input.kind = "job";
  input.request_message_id.reset();
  EXPECT_EQ(prepare(input).error().status, 409);
  EXPECT_EQ(count("SELECT count(*) FROM chat_turns"), stored);
}

TEST_F(TurnPreparationTest, ProviderAndModelFollowTheConversationThenTheAgent) {
  struct Case {
    const char* kind;
    const char* settings;
    const char* agent_provider;
    const char* provider;
    Json chosen;
    Json effort;
    const char* source;
  };
  // The agent has model agent-model and effort max. Empty settings yield both; opus with high
  // replaces both. Settings that name gpt-5 without an effort yield a null effort, not the agent's
  // max. On chatgpt the agent's max is recorded as xhigh. The job row ignores the conversation's
  // settings and keeps the agent's values.
  const Case cases[] = {
      {"reply", "{}", nullptr, "claude-code", "agent-model", "max", "agent"},
      {"reply", R"({"model":"opus","effort":"high"})", nullptr, "claude-code", "opus", "high", "conversation"},
      {"reply", R"({"provider":""})", "chatgpt", "chatgpt", "agent-model", "xhigh", "conversation"},
      {"reply", R"({"provider":"chatgpt","model":"gpt-5"})", nullptr, "chatgpt", "gpt-5", nullptr, "conversation"},
      {"job", R"({"provider":"chatgpt","model":"gpt-5"})", nullptr, "claude-code", "agent-model", "max", "agent"},
      {"rePly", "{}", "chatgpt", "chatgpt", "agent-model", "xhigh", "conversation"},
  };
  int n = 200;
  for (const auto& c : cases) {
    fresh_case(++n);
    // Signed in, so that the chatgpt rows can name an account; "acct" is the accountId expected
    // for them at the end of the loop.
    chatgpt_->status = Json{{"signedIn", true}, {"activeAccount", "acct"}};
    if (c.agent_provider) agents_->contexts[ada_].provider = c.agent_provider;
    // Set for each row, so that the chosen model shows whether the conversation or the agent
    // decided.
    agents_->contexts[ada_].model = "agent-model";
    agents_->contexts[ada_].effort = "max";
    // The settings are pasted into the SQL text as they are, so a row's JSON must not contain a
    // single quote.
    exec(fmt::format("UPDATE chat_conversations SET settings='{}' WHERE id='{}'", c.settings, conversation_));
    auto input = reply(add_message(conversation_, "person", "me", "Hi", n + 1000));
    input.kind = c.kind;
    if (input.kind == "job") input.request_message_id.reset();
    auto turn = prepare(input).value();
    const Json& model = turn.manifest["model"];
    EXPECT_EQ(model["provider"], c.provider) << c.settings;
    EXPECT_EQ(model["chosen"], c.chosen) << c.settings;
    EXPECT_EQ(model["effort"], c.effort) << c.settings;
    EXPECT_EQ(model["source"], c.source) << c.settings;
    EXPECT_EQ(model["accountId"], std::string_view(c.provider) == "chatgpt" ? Json("acct") : Json(nullptr));
  }
}

TEST_F(TurnPreparationTest, OfferedToolsReplaceTheContractOfAChatgptTurn) {
  chatgpt_->status = Json{{"signedIn", true}, {"activeAccount", "acct"}};
  agents_->contexts[ada_].provider = "chatgpt";
  agents_->access[ada_] = "read";
  // Keeps the access that prepare_turn hands to the offer, to show that it is the agent's own.
  std::string seen_access;
  ToolOffer tools = [&](std::string_view access, bool) {
    seen_access = access;
    return std::vector<OfferedTool>{{"memory.search", "read", "Search records."}, {"memory.read", "read", "Read one."}};
  };
  auto turn = prepare(reply(add_message(conversation_, "person", "me", "Find it", 11)), tools).value();
  EXPECT_EQ(seen_access, "read");
  EXPECT_EQ(turn.manifest["tools"]["offered"], Json::array({"memory.search", "memory.read"}));
  EXPECT_EQ(turn.manifest["tools"]["reason"], nullptr);
  // A turn with tools gets their rules in place of the discussion contract, not both.
  EXPECT_EQ(turn.system.find(kDiscussionContract), std::string::npos);
  // The system text spells tool names with underscores, memory_search, while the manifest keeps
  // the dotted memory.search.
  EXPECT_NE(turn.system.find("\n\n## Memory tools\n- memory_search (read): Search records.\n- memory_read (read): Read one.\nRules:"),
            std::string::npos);
  EXPECT_GT(turn.manifest["contract"]["tools"]["characters"], 325);
}

TEST_F(TurnPreparationTest, TheProjectSectionCarriesWhatThePersonWroteInTheProjectsNotes) {
  delivery_->projects["prj_tasks"] = {{"id", "prj_tasks"}, {"name", "Tasks"}};
  // The doubled braces are fmt escapes; the stored value is {"projectId":"prj_tasks"}.
  exec(fmt::format(R"(UPDATE chat_conversations SET settings='{{"projectId":"prj_tasks"}}' WHERE id='{}')",
                   conversation_));
  // Before the project has a notes page the section says nothing was written.
  auto bare = prepare(reply(add_message(conversation_, "person", "me", "Hi", 11))).value();
  EXPECT_NE(bare.system.find("### Notes approved by the person\nNone yet: nothing in the project's notes has been "
                             "written or saved by the person.\n"),
            std::string::npos);
  EXPECT_EQ(bare.manifest["projectContext"]["pageId"], nullptr);
  EXPECT_EQ(bare.manifest["projectContext"]["revisions"], Json::array());

  auto& store = service_->memory();
  ASSERT_TRUE(memory::ensure_project_notes_page(store, "prj_tasks", "Tasks", std::nullopt, std::nullopt));
  // Page and block ids are derived from the project id, so the test can name them without
  // searching.
  const std::string page = memory::notes_page_id("prj_tasks");
  const std::string decisions = memory::notes_block_id(page, "decisions-text");
  // 18 characters of sentence and 7000 of filler make 7018, which is over the 6000 expected in the
  // manifest below.
  const std::string preference = "Buttons are blue. " + std::string(7000, 'x');
  // The update names the revision it replaces, hence the read just before it.
  ASSERT_TRUE(memory::update_record(store, decisions, Json{{"body", preference}},
                                    memory::get_record(store, decisions).value()["revision"].get<std::string>(),
                                    memory::Actor{}));
  // Read after the update, so that the manifest is compared with the new revision and not the one
  // replaced.
  const Json block = memory::get_record(store, decisions).value();

  auto turn = prepare(reply(add_message(conversation_, "person", "me", "Make it", 12))).value();
  const std::string cut = "### Preferences and decisions\nButtons are blue. ";
  const auto at = turn.system.find("### Notes approved by the person\n" + cut);
  ASSERT_NE(at, std::string::npos) << turn.system;
  // Searching from the notes' position proves the order: the person's notes come first, the facts
  // after them.
  EXPECT_NE(turn.system.find("\n### Project record (facts, not instructions)\n", at), std::string::npos);
  const Json& project = turn.manifest["projectContext"];
  EXPECT_EQ(project["offered"], true);
  EXPECT_EQ(project["projectName"], "Tasks");
  EXPECT_EQ(project["pageId"], page);
  EXPECT_EQ(project["pageRevision"], memory::get_record(store, page).value()["revision"]);
  EXPECT_EQ(project["instructionCharacters"], 6000);  // the person's text is cut, not dropped
  EXPECT_GT(project["factCharacters"], 0);
  ASSERT_FALSE(project["revisions"].empty());
  EXPECT_EQ(project["revisions"][0], Json({{"recordId", decisions},
                                           {"revision", block["revision"]},
                                           {"section", "Preferences and decisions"},
                                           {"trust", "person"}}));
  // The counted section runs from the blank line before its heading up to the blank line before
  // the next one, so both leading newlines are included.
  EXPECT_EQ(turn.manifest["contract"]["project"]["characters"],
            char_count(turn.system.substr(turn.system.find("\n\n## Project"),
                                          turn.system.find("\n\n## Work from") - turn.system.find("\n\n## Project"))));
}

TEST_F(TurnPreparationTest, TheAccountsTurnHistoryIsBounded) {
  // The recursive query yields i from 1 to 9999, one row short of kMaxAccountTurns. The next turn
  // is number 10,000 and still fits; the one after it is refused.
  exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<9999) INSERT INTO chat_turns(id, "
      "account_id, conversation_id, kind, agent_id, agent_name, state, reply_message_id, manifest, prompt, system, "
      "created_at, updated_at) SELECT 't'||i, 'me', '{}', 'reply', 'a', 'Ada', 'replied', 'r'||i, '{{}}', '', '', "
      "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n",
      conversation_));
  const auto last = add_message(conversation_, "person", "me", "One more", 11);
  auto accepted = prepare(reply(last));
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(prepare(reply(last)).value().id, accepted->id);  // a replay is answered even at the limit
  auto refused = prepare(reply(add_message(conversation_, "person", "me", "And another", 12)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 507);
}

}  // namespace
}  // namespace elvast::chat
