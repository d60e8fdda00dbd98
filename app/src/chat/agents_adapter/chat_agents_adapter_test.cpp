/*
 * Exercises the adapter from chat_agents_over against a store with three agents and compares what
 * chat is told or refused with what the agents' Canvases and documents hold. SetUp makes the
 * agents, the helpers change one access level or archive an agent, and the tests then ask chat_
 * again to see the effect. Both helpers read the current revision just before they write, because
 * the Canvas card and the archiving are each made against one. Several tests build on their own
 * earlier steps, so the order inside a test matters.
 */
#include "chat/agents_adapter/chat_agents_adapter.h"

#include "agents/canvas_edits/canvas_edits.h"
#include "agents/documents/agent_edits.h"
#include "agents/documents/builtin_agents.h"
#include "agents/store/agent_activity.h"
#include "agents/store/agents_test_fixture.h"
#include "chat/mod/turn_machinery.h"
#include "chat/store/requests/conversation_requests.h"
#include "chat/store/requests/posting.h"
#include "chat/store/service/chat_service.h"
#include "db/db_query.h"
#include "memory/records/record_create.h"
#include "memory/records/record_trash.h"
#include "memory/records/record_update.h"

namespace elvast::agents {
namespace {

using chat::chat_agents_over;

// The profile's agents as the Agents page makes them: Tibrel (the main
// agent), the Builder and one the person added, each with its own Canvas.
class ChatAgentsTest : public AgentsTest {
 protected:
  // The base fixture goes first, since the steps after it use the store and the memory. chat_
  // shares store_, so a change made through the helpers is seen by the next call on chat_.
  void SetUp() override {
    AgentsTest::SetUp();
    tibrel_ = made(ensure_main_agent(*store_));
    builder_ = made(memory_->write([&](DbConnection& c) { return ensure_builder_agent(*store_, c); }));
    helper_ = made(create_agent_from_body(*store_, Json{{"name", "Helper"}, {"instructions", "Be brief."}}));
    chat_ = chat_agents_over(store_);
  }

  // Gives an empty id on failure instead of stopping. The text after << is evaluated only when the
  // check fails, which is why error() may be called there.
  static std::string made(const std::expected<Json, ApiError>& agent) {
    EXPECT_TRUE(agent) << agent.error().message;
    return agent ? (*agent)["id"].get<std::string>() : std::string();
  }

  // Sets one level of the agent's access card, as the Canvas page does.
  void set_access(const std::string& agent_id, std::string_view area, std::string_view level) {
    const Json agent = read_agent(*store_, agent_id).value();
    const std::string canvas_id = agent["canvasId"];
    const Json canvas = read_canvas(*store_, canvas_id).value();
    // Starts from the whole access object the agent shows and changes one area, so the new card
    // carries the other levels along.
    Json access = agent["personality"]["access"];
    access[std::string(area)] = level;
    auto added = add_canvas_card(*store_, canvas_id, Json{{"setting", "access"}, {"value", access}},
                                 canvas["revision"].get<std::string>());
    // A failed ASSERT here leaves this helper only; the test that called it goes on.
    ASSERT_TRUE(added) << added.error().message;
  }

  void archive(const std::string& agent_id) {
    const Json agent = read_agent(*store_, agent_id).value();
    ASSERT_TRUE(archive_agent(*store_, agent_id, agent["revision"].get<std::string>()));
  }

  // A manifest whose preparation still matches the agent, with the given
  // project context.
  Json manifest(const std::string& agent_id, Json project_context) {
    // Status "read" and the agent's present revision are what verify_preparation compares before
    // it turns to the notes. The revision is read at the time of this call, so a manifest built
    // earlier keeps the older one.
    return {{"preparation", {{"status", "read"}}},
            {"agentRevision", read_agent(*store_, agent_id).value()["revision"]},
            {"projectContext", std::move(project_context)}};
  }

  std::string tibrel_, builder_, helper_;
  std::shared_ptr<chat::ChatAgents> chat_;
};

// The sender's `agents` level decides and the recipient's does not count: Tibrel may ask the
// Builder although the Builder itself may consult nobody.
TEST_F(ChatAgentsTest, ConsultationsFollowTheConsultingAgentsCanvas) {
  set_access(helper_, "agents", "none");
  // A well-formed id that belongs to no agent. Used as both sender and recipient it gives 400 and
  // not 404, which shows that the two ids are compared before either is read.
  const std::string stranger = "00000000-0000-4000-8000-000000000009";
  struct Case {
    const char* name;
    std::string sender, recipient;
    std::optional<ApiError> refusal;
  };
  const std::vector<Case> cases = {
      {"Tibrel asks the Builder", tibrel_, builder_, std::nullopt},
      {"the Builder's Canvas allows none", builder_, tibrel_,
       api_error(403, "This agent's Canvas does not allow consultations.")},
      {"a Canvas set to no consultations", helper_, tibrel_,
       api_error(403, "This agent's Canvas does not allow consultations.")},
      {"itself, before any read", stranger, stranger, api_error(400, "An agent cannot consult itself.")},
      {"an unknown agent", tibrel_, stranger, api_error(404, "Agent not found in this local profile.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto access = chat_->consult_access(c.sender, c.recipient);
    EXPECT_EQ(access.has_value(), !c.refusal);
    // error() is valid only on a failed result, so a row that succeeds against expectation is
    // reported by the check above and skipped here.
    if (c.refusal && !access) {
      EXPECT_EQ(access.error(), *c.refusal);
    }
  }
  // "create" allows consultations as "ask" does.
  set_access(helper_, "agents", "create");
  EXPECT_TRUE(chat_->consult_access(helper_, builder_));
  archive(builder_);
  // The same pair passed as the first row above, so the archived recipient alone makes the
  // difference.
  EXPECT_EQ(chat_->consult_access(tibrel_, builder_).error(),
            api_error(409, "An archived agent takes no part in a consultation."));
}

TEST_F(ChatAgentsTest, ProjectWorkNeedsAnActiveAgentWithRunAccess) {
  EXPECT_TRUE(chat_->check_work_access(builder_, std::string("prj_a")));
  // Without a project id the access level is still tested, so leaving the project out does not get
  // round it.
  EXPECT_EQ(chat_->check_work_access(tibrel_, std::nullopt).error(),
            api_error(403, "This agent's Canvas does not allow project work."));
  archive(builder_);
  // One condition covers archiving and a missing level, hence the same 403 text for both.
  EXPECT_EQ(chat_->check_work_access(builder_, std::string("prj_a")).error(),
            api_error(403, "This agent's Canvas does not allow project work."));
}

TEST_F(ChatAgentsTest, ActivityTakesOnlyBoundedOperationReferences) {
  const std::string turn = "00000000-0000-4000-8000-000000000001";
  struct Case {
    const char* name;
    Json entry;
    const char* refusal;  // null: stored
  };
  // The refused rows follow the order of the checks in check_activity_reference. In the 4 KiB row
  // the status alone is 4096 bytes, so the keys and braces around it carry the entry past the
  // limit.
  const std::vector<Case> cases = {
      {"a turn reference", {{"kind", "turn.prepared"}, {"turnId", turn}, {"status", "queued"}}, nullptr},
      {"a job reference", {{"kind", "job.created"}, {"jobId", "job_" + std::string(24, 'a')}}, nullptr},
      {"not an object", Json::array({"turn.prepared"}), "Record an operation reference only."},
      {"an unknown key", {{"kind", "turn.prepared"}, {"text", "the reply"}}, "Record an operation reference only."},
      {"no kind", Json::object(), "Use a bounded recorded operation reference."},
      {"an unknown kind", {{"kind", "work.allowed"}}, "Use a bounded recorded operation reference."},
      {"over 4 KiB", {{"kind", "turn.failed"}, {"status", std::string(4096, 'x')}},
       "Use a bounded recorded operation reference."},
      {"an upper-case id", {{"kind", "turn.failed"}, {"turnId", "00000000-0000-4000-8000-00000000000A"}},
       "Operation references use UUIDs."},
      {"a short job id", {{"kind", "job.created"}, {"jobId", "job_" + std::string(23, 'a')}},
       "Use the canonical delivery job ID."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto recorded = chat_->record_activity(tibrel_, c.entry);
    EXPECT_EQ(recorded.has_value(), c.refusal == nullptr);
    if (c.refusal && !recorded) {
      EXPECT_EQ(recorded.error(), api_error(400, c.refusal));
    }
  }
  const Json entries = agent_activity(*store_, tibrel_).value()["entries"];
  // Counts just the entries that name this turn or a job, so others in the agent's history do not
  // disturb the result. The two accepted rows give 2.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [&](const Json& e) { return e.value("turnId", "") == turn || e.contains("jobId"); }),
            2);
  const auto before = count("SELECT count(*) FROM local_agent_activity");
  // The entry itself is valid, so the 404 comes from the missing agent; the equal counts around it
  // show that no row was left behind.
  EXPECT_EQ(chat_->record_activity("00000000-0000-4000-8000-000000000009", {{"kind", "turn.prepared"}}).error().status,
            404);
  EXPECT_EQ(count("SELECT count(*) FROM local_agent_activity"), before);
}

TEST_F(ChatAgentsTest, APreparationStandsOnlyWhileItsProjectNotesDo) {
  const memory::Actor person{};
  const Json note = memory::create_record(*memory_, Json{{"type", "note"}, {"title", "Prefs"}, {"body", "Blue."}},
                                          person)
                        .value();
  const std::string note_id = note["id"];
  // Builds a project context that offers the one note at the given revision.
  const auto noted = [&](const Json& revision) {
    return Json{{"offered", true}, {"revisions", Json::array({{{"recordId", note_id}, {"revision", revision}}})}};
  };
  EXPECT_TRUE(chat_->verify_preparation(tibrel_, manifest(tibrel_, noted(note["revision"]))));
  // Notes that were not offered are not read.
  EXPECT_TRUE(chat_->verify_preparation(
      tibrel_, manifest(tibrel_, {{"offered", false}, {"revisions", Json::array({{{"recordId", 7}}})}})));
  // The same malformed revision entry passed above with `offered` false. Once offered, it must
  // name a record.
  EXPECT_EQ(chat_->verify_preparation(tibrel_, manifest(tibrel_, {{"offered", true},
                                                                  {"revisions", Json::array({{{"recordId", 7}}})}}))
                .error(),
            api_error(409, "A projected note has no record identity."));
  // Any text other than the note's current revision counts as a change.
  EXPECT_EQ(chat_->verify_preparation(tibrel_, manifest(tibrel_, noted("an older revision"))).error().message,
            "The project's notes changed since this message was prepared. Send a new message to use their current "
            "revision; the earlier context is preserved.");

  // Built before the note is deleted, so its revision was right at the time and the deletion is
  // what makes it fail.
  const Json stale = manifest(tibrel_, noted(note["revision"]));
  ASSERT_TRUE(memory::delete_record(*memory_, note_id, note["revision"].get<std::string>(), person));
  EXPECT_EQ(chat_->verify_preparation(tibrel_, stale).error().message,
            "A projected note of the project was deleted since this message was prepared. Send a new message to use "
            "the current notes; the earlier context is preserved.");

  set_access(tibrel_, "memory", "none");
  // The note is already deleted, yet the answer is about access: the Memory level is judged before
  // the notes are looked up.
  EXPECT_EQ(chat_->verify_preparation(tibrel_, manifest(tibrel_, noted(note["revision"]))).error(),
            api_error(403, "This agent's Canvas no longer allows Memory, and this turn was prepared with the "
                           "project's notes. Send a new message."));
  archive(tibrel_);
  // `stale` also names a deleted note, but archiving is tested first and decides the answer.
  EXPECT_EQ(chat_->verify_preparation(tibrel_, stale).error(),
            api_error(403, "This agent is archived and cannot answer."));
}

TEST_F(ChatAgentsTest, ChatSeesAgentsAsSummaries) {
  auto record = chat_->agent(tibrel_);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->name, "Tibrel");
  EXPECT_TRUE(record->canvas_id.has_value());
  EXPECT_EQ(chat_->agent("00000000-0000-4000-8000-000000000009").error().status, 404);
  auto main = chat_->main_agent();
  // The first test is for an error and the second for an empty optional, since a missing agent is
  // a success without a value.
  ASSERT_TRUE(main && *main);
  EXPECT_EQ((*main)->id, tibrel_);
  EXPECT_EQ(chat_->memory_access(builder_).value(), "read");
}

TEST_F(ChatAgentsTest, TheMainAgentIsMarkedOrMadeWhenNoneIs) {
  archive(tibrel_);
  auto main = chat_->main_agent();
  ASSERT_TRUE(main && *main) << (main ? "none" : main.error().message);
  EXPECT_EQ((*main)->id, builder_);  // the first active agent, whatever it is
  // main_agent_id only reads, so its answer shows that the main_agent call before it stored the
  // mark and did not merely pick an agent.
  EXPECT_EQ(chat_->main_agent_id().value(), builder_);

  // With the three agents archived there is none left to mark, so a fourth is made. It carries the
  // name Tibrel but has an id of its own.
  archive(builder_);
  archive(helper_);
  main = chat_->main_agent();
  ASSERT_TRUE(main && *main);
  for (const auto& archived : {tibrel_, builder_, helper_}) EXPECT_NE((*main)->id, archived);
  EXPECT_EQ((*main)->name, "Tibrel");
  EXPECT_TRUE((*main)->canvas_id.has_value());
}

TEST_F(ChatAgentsTest, AMessageToAnArchivedMainAgentIsRefusedAloud) {
  // A main agent stored archived (as a profile written elsewhere may hold it)
  // stays the one asked, and its turn ends at once saying why it cannot run.
  Json stored = load(tibrel_).value();
  // Changes the status alone in the stored document. archive() would not do here: in the test
  // above, main_agent moves on to another agent after it.
  stored["status"] = "archived";
  save(stored);
  chat::ChatServiceParts parts;
  // The service gets the same adapter and memory as the fixture, so it meets the archived document
  // saved above.
  parts.agents = chat_;
  parts.turn_work = chat::make_turn_machinery({});
  auto service = chat::open_chat_service(data_.path(), memory_, "me", std::move(parts)).value();
  const std::string conversation = id(20);
  ASSERT_TRUE(chat::create_conversation(*service, {{"id", conversation}, {"title", "Hello"}}));

  auto posted = chat::post_message(*service, conversation, {{"id", id(21)}, {"text", "Are you there?"}});
  // Posting succeeds; the refusal is found in the turn and not in the answer to the post.
  ASSERT_TRUE(posted) << posted.error().message;
  // The doubled apostrophe is SQL's way of writing one inside a quoted text, so the stored message
  // reads "The agent's preparation".
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM chat_turns WHERE agent_id='{}' AND state='blocked' AND "
                              "message='The agent''s preparation could not be read: This agent is archived.'",
                              tibrel_)),
            1);
  // A total of one shows that no other agent was given a turn in place of the archived one.
  EXPECT_EQ(count("SELECT count(*) FROM chat_turns"), 1);
}

TEST_F(ChatAgentsTest, TheBuilderIsMadeAgainOnceArchived) {
  auto builder = chat_->builder_agent();
  ASSERT_TRUE(builder && *builder);
  // While an active Builder exists, asking for it gives that one and makes no second.
  EXPECT_EQ((*builder)->id, builder_);
  archive(builder_);
  builder = chat_->builder_agent();
  ASSERT_TRUE(builder && *builder) << (builder ? "none" : builder.error().message);
  EXPECT_NE((*builder)->id, builder_);
  EXPECT_EQ((*builder)->name, "Builder");
  EXPECT_TRUE((*builder)->canvas_id.has_value());
  // Asking again gives the replacement just made, so repeated calls do not add Builders.
  EXPECT_EQ(chat_->builder_agent().value()->id, (*builder)->id);
}

TEST_F(ChatAgentsTest, AllowingProjectWorkAddsOnlyRunToTheCanvasAccessCard) {
  // Gives the value of the first access card, as allow_project_work also takes the first, or null
  // when the Canvas has none.
  const auto access_card = [&](const std::string& agent_id) {
    const Json canvas = read_canvas(*store_, read_agent(*store_, agent_id).value()["canvasId"].get<std::string>()).value();
    for (const Json& card : canvas["cards"]) {
      if (card.value("setting", Json()) == "access") return card["value"];
    }
    return Json();
  };
  const std::string helper_canvas = read_agent(*store_, helper_).value()["canvasId"];
  const Json canvas = read_canvas(*store_, helper_canvas).value();
  // The card names one area only, so that levels added beyond `projects` would show in the
  // comparison below.
  ASSERT_TRUE(add_canvas_card(*store_, helper_canvas, Json{{"setting", "access"}, {"value", {{"memory", "read"}}}},
                              canvas["revision"].get<std::string>()));
  ASSERT_TRUE(chat_->allow_project_work(helper_));
  // The match is exact: default levels the agent shows for other areas must not be written into
  // the card. The parentheses keep the preprocessor from splitting the braces at their commas.
  EXPECT_EQ(access_card(helper_), (Json{{"memory", "read"}, {"projects", "run"}}));
  EXPECT_TRUE(chat_->check_work_access(helper_, std::string("prj_a")));

  // An agent that may already run project work changes nothing.
  const std::string builder_canvas = read_agent(*store_, builder_).value()["canvasId"];
  const Json before = read_canvas(*store_, builder_canvas).value();
  ASSERT_TRUE(chat_->allow_project_work(builder_));
  // An unchanged revision shows that no card was written, not even one with the same content.
  EXPECT_EQ(read_canvas(*store_, builder_canvas).value()["revision"], before["revision"]);

  archive(helper_);
  // helper_ has run access by now, so the 409 also shows that archiving is tested before the early
  // success for such agents.
  EXPECT_EQ(chat_->allow_project_work(helper_).error(), api_error(409, "This agent is archived."));
}

TEST_F(ChatAgentsTest, EachPreparedTurnStoresItsOwnSnapshot) {
  auto first = chat_->prepare_context(helper_, "reply");
  ASSERT_TRUE(first) << first.error().message;
  // Nothing about the agent changes between the two calls, so the differing ids below show that a
  // snapshot belongs to the call and is not shared by agent revision.
  auto second = chat_->prepare_context(helper_, "reply");
  ASSERT_TRUE(second) << second.error().message;
  // Both ids are optional, so they must be known to be present before they are dereferenced.
  ASSERT_TRUE(first->id && second->id);
  EXPECT_NE(*first->id, *second->id);
  // The instructions are those SetUp gave the Helper, carried through the snapshot into chat's own
  // type.
  EXPECT_EQ(first->instructions, "Be brief.");
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM local_agent_contexts WHERE agent_id='{}'", helper_)), 2);
  EXPECT_EQ(chat_->prepare_context(id(9), "reply").error().status, 404);
}

}  // namespace
}  // namespace elvast::agents
