/*
 * Checks what a model gets back from its tools and what a call leaves behind in the tables, the
 * agent's activity and the log. The helpers build on one another: create uses call, call uses
 * call_text, and that numbers the call and hands it to run. The turn, the context and the offered
 * names last for a whole test, so a test can change them midway, for instance to spend the change
 * budget or withdraw the tools.
 */
#include "chat/runner/chat_tool_calls.h"

#include <fstream>

#include <gtest/gtest.h>

#include "capabilities/capability_table.h"
#include "chat/store/service/chat_service_fakes.h"
#include "core/json_reader.h"
#include "feed/feed.h"

// A model's tool calls run against the real chat tables, agents' activity
// and runner log: the tools on one side, the conversation's side they are
// handed on the other.
namespace elvast::chat {
namespace {

using capabilities::agent_tool_context;
using capabilities::model_tool_name;
using capabilities::offered_tool_names;
using capabilities::run_tool_call;
using capabilities::ToolCall;
using capabilities::ToolContext;
using capabilities::ToolTurn;

class TurnToolCalls : public ChatServiceTest {
 protected:
  // The base set-up comes first, since service_ is used straight after it. The offered names are
  // worked out from context_ as it stands here, so a test that replaces the context must compute
  // them again.
  void SetUp() override {
    ChatServiceTest::SetUp();
    ASSERT_TRUE(feed::create_feed_table(service_->memory()));
    context_.conversation_id = uid(900);
    context_.turn_id = turn_.id;
    offered_ = offered_tool_names(context_);
  }

  // The model's call of a dotted tool; the text it gets back.
  std::string call_text(std::string_view tool, std::string_view arguments, std::string call_id = "") {
    // A call without an id gets a fresh one, call-1, call-2 and so on, so it is not taken for a
    // repeat; a test repeats a call by passing the same id twice.
    if (call_id.empty()) call_id = "call-" + std::to_string(++calls_);
    return run({call_id, model_tool_name(tool), std::string(arguments)}, ++seq_);
  }
  // The call run as the runner runs it, with the chat's side handed in.
  std::string run(const ToolCall& call, std::int64_t seq) {
    // A new host for each call carries nothing over from the one before, so a replayed answer
    // cannot come from the host's own memory.
    ChatToolCalls host(*service_);
    return run_tool_call(host, turn_, context_, offered_, call, seq);
  }
  // The arguments are serialized by dump, which settles their spacing; use call_text where the
  // exact text matters, as it does for repeats.
  Json call(std::string_view tool, const Json& arguments, std::string call_id = "") {
    return read_json(call_text(tool, arguments.dump(), std::move(call_id))).value();
  }
  // A failed create is reported but does not end the test, since a fatal assertion cannot be used
  // in a function that returns a value. The id is then empty.
  std::string create(std::string_view type, std::string_view title, Json extra = Json::object()) {
    extra["type"] = type;
    extra["title"] = title;
    const Json made = call("memory.create", extra);
    EXPECT_TRUE(made.contains("id")) << made.dump();
    return made.value("id", "");
  }
  std::string revision_of(const std::string& id) { return call("memory.read", {{"id", id}})["revision"]; }
  std::int64_t events() { return count("SELECT count(*) FROM memory_events"); }
  std::size_t log_lines() {
    // A log that was never written cannot be opened, and the loop then counts zero lines.
    std::ifstream log(data_.path() / "chat" / "runner.log");
    std::size_t lines = 0;
    for (std::string line; std::getline(log, line);) ++lines;
    return lines;
  }

  // Members are initialized in the order they are declared, and turn_ and context_ both use
  // agent_, so it has to stay above them.
  const std::string agent_ = uid(700);
  ToolTurn turn_{uid(800), agent_, uid(900)};
  ToolContext context_ = agent_tool_context(agent_, "write", true);
  std::vector<std::string> offered_;
  int calls_ = 0;
  std::int64_t seq_ = 0;
};

// The whole answer of a refused call. It is compared for equality, so an extra field or a changed
// word fails the test.
Json tool_error(std::uint16_t status, std::string_view message) { return {{"error", message}, {"status", status}}; }

// With no conversation set, the context's turn id is that of a curation run. The entry composed
// then must be saved with a null turn_id, which the count at the end checks.
TEST_F(TurnToolCalls, AReviewComposesTheFeedUnderItsRunsOwnId) {
  const std::string note = create("note", "Seed order");
  context_.turn_id = "9969f06117534fee96be8f38c5771b86";  // a curation run's id
  context_.conversation_id.reset();
  const Json composed = call("feed.compose", {{"recordId", note}, {"template", "decision"}, {"reason", "Beans first."},
                                              {"conversationId", nullptr}, {"messageId", nullptr}});
  EXPECT_TRUE(composed.contains("id")) << composed.dump();
  EXPECT_EQ(count("SELECT count(*) FROM feed_entries WHERE turn_id IS NULL"), 1);
}

// Every tool once with arguments it takes and once with arguments it
// refuses in its own words.
TEST_F(TurnToolCalls, EveryToolWithValidAndInvalidArguments) {
  // The cases share these records and run in table order, so later ones see what earlier ones
  // changed. The feed.list case expects two entries, the one composed here and the document
  // composed in the table, and so must stay between that compose and the dismissal.
  const std::string folder = create("folder", "Projects");
  const std::string page = create("page", "Plan", {{"parentId", folder}, {"markdown", "# Goals\n- ship"}});
  const std::string note = create("note", "Idea", {{"body", "Write it down"}});
  const Json composed =
      call("feed.compose", {{"recordId", note}, {"template", "decision"}, {"reason", " Decided "},
                            {"conversationId", nullptr}, {"messageId", nullptr}});
  ASSERT_TRUE(composed.contains("id")) << composed.dump();

  // A case with an accepts function must succeed; one without must answer exactly with refusal.
  // The table holds 13 refusals, the number of failed rows expected at the end, so a new refusal
  // raises that count.
  struct Case {
    std::string_view tool;
    Json arguments;
    std::function<bool(const Json&)> accepts;  // for a result
    Json refusal;                               // the exact error otherwise
  };
  auto has = [](std::string_view key) { return [k = std::string(key)](const Json& r) { return r.contains(k); }; };
  const std::string long_q(201, 'q');
  // revision_of runs while this table is being built, before the first case. The update works with
  // that revision because the cases ahead of it leave the page alone, so a case that changes the
  // page must not be moved before it.
  const std::vector<Case> cases = {
      {"memory.schema", {{"scope", nullptr}}, has("recordTypes"), {}},
      {"memory.schema", {{"scope", "nope"}}, {}, tool_error(400, "Views belong to home, all or one record.")},
      {"memory.search", {{"q", "ship"}, {"type", nullptr}, {"limit", nullptr}},
       [](const Json& r) { return r["results"].size() == 1; }, {}},
      {"memory.search", {{"q", 5}}, {}, tool_error(400, "q is text.")},
      {"memory.list", {{"parentId", folder}, {"types", nullptr}, {"q", nullptr}, {"limit", nullptr}},
       [&](const Json& r) { return r["records"].size() == 1 && r["records"][0]["id"] == page && r["scope"] == folder; },
       {}},
      {"memory.list", {{"q", long_q}}, {}, tool_error(400, "q is too long.")},
      {"memory.read", {{"id", page}},
       [](const Json& r) { return r["blocks"].size() == 2 && r["path"] == Json::array({"Projects"}); }, {}},
      {"memory.read", {{"id", 7}}, {}, tool_error(400, "Name the record by its ID.")},
      {"memory.create", {{"type", "page"}, {"title", "Log"}, {"markdown", ""}},
       [](const Json& r) { return r["blocks"] == 0 && r["parentId"].is_null() && r["type"] == "page"; }, {}},
      {"memory.create", {{"type", "folder"}, {"title", "F"}, {"body", ""}}, {},
       tool_error(400, "A folder has no text; create a page or a note inside it.")},
      {"memory.update", {{"id", page}, {"revision", revision_of(page)}, {"title", "Plan B"}},
       [](const Json& r) { return r["title"] == "Plan B"; }, {}},
      {"memory.update", {{"id", note}}, {}, tool_error(428, "Read the record first and pass its revision.")},
      {"memory.append", {{"id", page}, {"markdown", "- later\n\nDone."}},
       [](const Json& r) { return r["blocks"].size() == 2; }, {}},
      {"memory.append", {{"id", folder}, {"markdown", "x"}}, {}, tool_error(400, "Blocks are appended to a page.")},
      {"memory.link", {{"sourceId", page}, {"targetId", note}, {"type", nullptr}, {"note", nullptr}},
       [](const Json& r) { return r["type"] == "related" && r["edgeId"].is_string(); }, {}},
      {"memory.link", {{"sourceId", page}, {"targetId", note}, {"note", 5}}, {}, tool_error(400, "note is text.")},
      {"memory.schema.save",
       {{"scope", folder}, {"revision", nullptr},
        {"properties", {{{"name", "Status"}, {"type", "select"}, {"options", {"open"}}, {"description", nullptr}}}}},
       [](const Json& r) { return r["revision"].is_string() && r["properties"].size() == 1; }, {}},
      {"memory.schema.save", {{"scope", nullptr}}, {}, tool_error(400, "Declare up to 32 properties.")},
      {"memory.views", {{"scope", nullptr}}, has("views"), {}},
      {"memory.views", {{"scope", "nope"}}, {}, tool_error(400, "Views belong to home, all or one record.")},
      {"memory.views.save", {{"parentId", folder}, {"name", "Board"}, {"layout", "kanban"}, {"config", nullptr}},
       [&](const Json& r) { return r["scope"] == folder && r["layout"] == "kanban"; }, {}},
      {"memory.views.save", {{"name", "Pie"}, {"layout", "pie"}}, {},
       tool_error(400, "Choose a layout: list, card, kanban, graph, canvas, table, page.")},
      {"feed.compose", {{"recordId", page}, {"template", "document"}, {"reason", nullptr}},
       [&](const Json& r) { return r["recordId"] == page && r["state"] == "active"; }, {}},
      {"feed.compose", {{"recordId", page}, {"template", "poem"}}, {},
       tool_error(400, "Templates are note, decision, document, progress, artifact, question.")},
      {"feed.list", Json::object(), [](const Json& r) { return r["entries"].size() == 2; }, {}},
      {"feed.dismiss", {{"id", composed["id"]}},
       [&](const Json& r) { return r == Json{{"id", composed["id"]}, {"state", "dismissed"}}; }, {}},
      {"feed.dismiss", {{"id", ""}}, {}, tool_error(400, "Name the entry by its ID.")},
  };
  for (const Case& c : cases) {
    const Json answer = call(c.tool, c.arguments);
    if (c.accepts) {
      EXPECT_FALSE(answer.contains("error")) << c.tool << " " << answer.dump();
      EXPECT_TRUE(c.accepts(answer)) << c.tool << " " << answer.dump();
    } else {
      EXPECT_EQ(answer, c.refusal) << c.tool << " " << c.arguments.dump();
    }
  }
  // Every executed call left its row; the refused ones as failed.
  EXPECT_EQ(count("SELECT count(*) FROM chat_tool_calls WHERE state='failed'"), 13);
}

// A repeat is recognized by the turn, the call id and the hash of the arguments together. The
// counts are taken after the first run, and the repeat must leave records, events, activity, log
// and change budget as they were.
TEST_F(TurnToolCalls, ARepeatedCallIsAnsweredFromItsFirstOutcome) {
  const std::string arguments = R"({"type":"note","title":"Once","body":"x"})";
  const std::string first = call_text("memory.create", arguments, "same");
  const auto events_after_first = events();
  const auto records = count("SELECT count(*) FROM memory_records");
  const auto activity = agents_->activity.size();
  const auto lines = log_lines();
  const auto remaining = context_.remaining_changes;

  EXPECT_EQ(call_text("memory.create", arguments, "same"), first);
  EXPECT_EQ(events(), events_after_first);
  EXPECT_EQ(count("SELECT count(*) FROM memory_records"), records);
  EXPECT_EQ(agents_->activity.size(), activity);
  EXPECT_EQ(log_lines(), lines);
  EXPECT_EQ(context_.remaining_changes, remaining);

  // Other arguments under the same id run anew, but the first outcome stays stored.
  const std::string spaced = R"({"type":"note", "title":"Once","body":"x"})";
  // One added space makes the text, and so its hash, different although the JSON means the same.
  // The call therefore creates a second record, while the original text still gets the first
  // answer.
  const std::string second = call_text("memory.create", spaced, "same");
  EXPECT_NE(second, first);
  EXPECT_EQ(count("SELECT count(*) FROM memory_records"), records + 1);
  EXPECT_EQ(call_text("memory.create", arguments, "same"), first);

  // A stored failure is replayed too, even once the tool is no longer offered.
  const std::string refused = call_text("memory.read", R"({"id":""})", "bad");
  // With nothing offered, a new call would be turned away with 404. Getting the earlier refusal
  // back shows that a stored outcome is looked up before the offer is checked.
  offered_.clear();
  EXPECT_EQ(call_text("memory.read", R"({"id":""})", "bad"), refused);
}

// The page is created while the append's arguments are built, so activity holds the create at
// index 0, the appended page at 1 and the blocks at 2 and 3. Index 2 is thus the first block, and
// the log's first line belongs to the create.
TEST_F(TurnToolCalls, ACommittedWriteIsReportedAndLogged) {
  const Json made = call("memory.append", {{"id", create("page", "P")}, {"markdown", "one\n\ntwo"}});
  ASSERT_EQ(made["blocks"].size(), 2u);
  ASSERT_EQ(agents_->activity.size(), 4u);  // the create, then the page and its two blocks
  const auto& [agent, event] = agents_->activity[2];
  EXPECT_EQ(agent, agent_);
  EXPECT_EQ(event, Json({{"conversationId", uid(900)}, {"kind", "document.changed"}, {"recordId", made["blocks"][0]["id"]},
                         {"revision", made["blocks"][0]["revision"]}, {"status", "memory.append"}, {"turnId", turn_.id}}));
  std::ifstream log(data_.path() / "chat" / "runner.log");
  std::string line;
  std::getline(log, line);
  EXPECT_TRUE(line.ends_with(" chat turn " + turn_.id + " tool memory.create done")) << line;
}

// Names are matched in the model's form, so the dotted memory.search is as unknown as
// memory_nothing. An unoffered name leaves no row, arguments that are not an object leave one, and
// none of the five calls reaches the log.
TEST_F(TurnToolCalls, CallsRefusedBeforeTheyRun) {
  struct Case {
    std::string model_name;
    std::string arguments;
    Json expected;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"memory.search", "{}", tool_error(404, "That tool is not offered in this conversation."), false},
      {"memory_nothing", "{}", tool_error(404, "That tool is not offered in this conversation."), false},
      {"memory_search", "[]", tool_error(400, "The arguments were not a JSON object."), true},
      {"memory_search", "null", tool_error(400, "The arguments were not a JSON object."), true},
      {"memory_search", "", tool_error(400, "The arguments were not a JSON object."), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "refused-" + std::to_string(++n);
    const std::string text = run({id, c.model_name, c.arguments}, n);
    EXPECT_EQ(read_json(text).value(), c.expected) << c.model_name << c.arguments;
    EXPECT_EQ(count("SELECT count(*) FROM chat_tool_calls WHERE call_id='" + id + "'"), c.stored ? 1 : 0);
  }
  EXPECT_EQ(log_lines(), 0u);

  // A reader may not write: the write tools are not offered to it.
  context_ = agent_tool_context(agent_, "read", false);
  // Computed again for the new context; otherwise the reader would keep the writer's list from
  // SetUp.
  offered_ = offered_tool_names(context_);
  EXPECT_EQ(call("memory.create", {{"title", "x"}}), tool_error(404, "That tool is not offered in this conversation."));
}

// With three notes stored, 0 and -3 are raised to 1, 2 stays as it is, and 1000 gives all three. A
// fraction, a text or null is not taken as a limit, so the default applies, which has to be at
// least 3 here.
TEST_F(TurnToolCalls, LimitsAreClampedOrDefaulted) {
  for (int i = 0; i < 3; ++i) create("note", "Item " + std::to_string(i));
  struct Case {
    Json limit;
    std::size_t results;
  };
  for (const Case& c : std::vector<Case>{{0, 1}, {-3, 1}, {2, 2}, {1000, 3}, {2.5, 3}, {"10", 3}, {nullptr, 3}}) {
    const Json answer = call("memory.search", {{"q", ""}, {"limit", c.limit}});
    EXPECT_EQ(answer.value("results", Json::array()).size(), c.results) << c.limit << " " << answer.dump();
  }
  // A limit of 1 leaves two notes out, so more is true; 100 covers all three and more is false.
  const Json first = call("memory.list", {{"parentId", ""}, {"limit", 1}});
  EXPECT_EQ(first["records"].size(), 1u);
  EXPECT_EQ(first["more"], true);
  EXPECT_FALSE(first.contains("total"));
  EXPECT_EQ(call("memory.list", {{"parentId", ""}, {"limit", 100}})["more"], false);
}

// The budget is kept in context_ across calls: the first create uses up the single change, and the
// second gets 429.
TEST_F(TurnToolCalls, TheTurnRunsOutOfChanges) {
  context_.remaining_changes = 1;
  EXPECT_TRUE(call("memory.create", {{"title", "one"}}).contains("id"));
  EXPECT_EQ(call("memory.create", {{"title", "two"}}),
            tool_error(429, "This turn has made as many changes as it may. Tell the person what remains."));
  // Reads take none.
  EXPECT_TRUE(call("memory.search", {{"q", ""}}).contains("results"));
}

// The trigger makes the insert of the call's row fail. The new record must disappear with it,
// which holds only while both are written in one transaction, and activity must stay empty because
// nothing was committed.
TEST_F(TurnToolCalls, AWriteWhoseRecordCannotBeStoredIsUndone) {
  const auto records = count("SELECT count(*) FROM memory_records");
  exec("CREATE TRIGGER refuse_calls BEFORE INSERT ON chat_tool_calls BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  EXPECT_EQ(call("memory.create", {{"title", "lost"}}),
            tool_error(500, "Memory on this computer could not complete this. Try once more or tell the person."));
  EXPECT_EQ(count("SELECT count(*) FROM memory_records"), records);
  EXPECT_TRUE(agents_->activity.empty());
}

}  // namespace
}  // namespace elvast::chat
