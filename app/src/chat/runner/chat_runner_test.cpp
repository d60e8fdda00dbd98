#include "chat/runner/chat_runner.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "chat/store/requests/request_test_fixture.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/turn_requests.h"

namespace elvast::chat {
namespace {

namespace fs = std::filesystem;


class ChatRunnerTest : public ChatRequestTest {
 protected:
  void SetUp() override {
    // A stand-in Claude Code that ends before taking its input makes a write
    // error, as in the program, which ignores the signal of a closed pipe.
    std::signal(SIGPIPE, SIG_IGN);
    // The base setup comes first, because the conversation and the context are built from its
    // members.
    ChatRequestTest::SetUp();
    conversation_ = make_conversation(1);
    context_.service = service_;
    context_.chat_folder = data_.path() / "chat";
    fs::create_directories(context_.chat_folder / "home");
    fs::create_directories(context_.chat_folder / "turns");
  }

  // Calling this again replaces the script, so one test can play several programs in turn.
  void claude_plays(const std::vector<std::string>& script) { claude_ = fake_claude_playing(data_.path(), script); }

  void queue_turn(std::string_view id, std::string_view manifest = R"({"preparation":{"status":"read"}})") {
    add_turn(id, conversation_, "queued", manifest, "reply", "2026-01-01T00:00:00.000Z", ada_);
  }

  // Reads the whole file again on each call. A log that does not exist gives the empty text, so a
  // failed search then prints nothing.
  std::string log() {
    std::ifstream in(context_.chat_folder / "runner.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ChatRunnerContext context_;
  std::string conversation_;
};

// The tools list must be empty here: a session that announces a tool is stopped and its turn
// fails, as the provider failure cases show.
const char* kInit = R"(out {"type":"system","subtype":"init","session_id":"s1","model":"opus","permissionMode":"default","tools":[]})";

TEST_F(ChatRunnerTest, AQueuedTurnIsClaimedAnsweredAndLogged) {
  claude_plays({kInit, R"(out {"type":"assistant","message":{"content":[{"type":"text","text":"Hello there."}]}})",
                R"(out {"type":"result","subtype":"success","is_error":false,"result":"Hello there.","total_cost_usd":0.01})"});
  queue_turn("t1");
  ASSERT_TRUE(run_next_turn(context_, 4242, system_clock()));
  auto turn = find_turn_locked(chat_, "t1").value();
  EXPECT_EQ(turn.state, "replied") << turn.message;
  EXPECT_EQ(turn.attempts, 1);
  EXPECT_EQ(turn.usage["model"], "opus");
  EXPECT_EQ(turn.usage["elvastInputSubmitted"], true);
  auto reply = memory().read([&](DbConnection& c) { return find_message(c, "reply-id"); }).value();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "Hello there.");
  EXPECT_EQ(reply->turn_id, "t1");
  const std::string lines = log();
  EXPECT_NE(lines.find(" chat turn t1 claimed (reply, agent " + ada_ + ")\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find(" chat turn t1 replied\n"), std::string::npos) << lines;
  // The turn's file in the turns folder must be gone once the turn has ended.
  EXPECT_FALSE(fs::exists(context_.chat_folder / "turns" / "t1.system.md"));
  EXPECT_FALSE(run_next_turn(context_, 4242, system_clock()));  // nothing else queued
}

// Claude Code cut its text inside an emoji and escaped the half it kept.
TEST_F(ChatRunnerTest, AResultCutInsideACharacterIsStillTheReply) {
  claude_plays({kInit, R"(out {"type":"assistant","message":{"content":[{"type":"text","text":"Cake \ud83d"}]}})",
                R"(out {"type":"result","subtype":"success","is_error":false,"result":"Cake \ud83d","total_cost_usd":0.01})"});
  queue_turn("t1");
  ASSERT_TRUE(run_next_turn(context_, 4242, system_clock()));
  auto turn = find_turn_locked(chat_, "t1").value();
  EXPECT_EQ(turn.state, "replied") << turn.message;
  auto reply = memory().read([&](DbConnection& c) { return find_message(c, "reply-id"); }).value();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "Cake \ufffd");
}

TEST_F(ChatRunnerTest, ProviderFailuresLandOnTheTurn) {
  // An empty code or message means that the row does not check that field.
  struct Case {
    std::vector<std::string> script;
    std::string state;
    std::string code;
    std::string message;
  };
  // Each stand-in takes the turn's message first, as Claude Code does, so
  // the failure it plays is the one the turn meets, not a closed pipe.
  const Case cases[] = {
      {{"read /dev/null", kInit, "err Something broke inside", "exit 1"}, "blocked", "claude-exit", ""},
      {{"read /dev/null",
        R"(out {"type":"system","subtype":"init","session_id":"s","model":"m","permissionMode":"p","tools":["Bash"]})", "hang"},
       "failed", "", "The discussion provider enabled tools; the session was stopped."},
      {{"read /dev/null", kInit, R"(out {"type":"result","subtype":"success","is_error":false,"result":"  "})"}, "failed",
       "", "The agent ended the turn without a reply."},
  };
  int n = 0;
  for (const auto& c : cases) {
    claude_plays(c.script);
    // The rows share one store, so each turn needs its own id: f1, f2 and f3. The log check after
    // the loop looks for the first.
    const std::string id = "f" + std::to_string(++n);
    queue_turn(id);
    ASSERT_TRUE(run_next_turn(context_, 4242, system_clock()));
    auto turn = find_turn_locked(chat_, id).value();
    EXPECT_EQ(turn.state, c.state) << id;
    if (!c.code.empty()) {
      ASSERT_TRUE(turn.blocker) << id;
      // The words on the error output match no known kind, so the code is built from the subtype
      // "exit".
      EXPECT_EQ((*turn.blocker)["code"], c.code) << id;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(turn.message, c.message) << id;
    }
    EXPECT_TRUE(turn.ended_at) << id;
  }
  EXPECT_NE(log().find(" chat turn f1 blocked: claude-exit\n"), std::string::npos) << log();
}

TEST_F(ChatRunnerTest, TurnsThatCannotRunAreBlockedBeforeAnyProcessStarts) {
  queue_turn("gone");
  claude_.reset();
  // A turn that is claimed and then blocked still counts as run, so the result is true.
  ASSERT_TRUE(run_next_turn(context_, 1, system_clock()));
  EXPECT_EQ(find_turn_locked(chat_, "gone").value().blocker.value()["code"], "claude-missing");
  // The program is still missing at this point, yet the turn below reports its preparation, which
  // shows that the preparation is checked before the program is looked for.
  agents_->verification_refusal = api_error(409, "The agent's preparation has changed or was unavailable.");
  queue_turn("stale");
  ASSERT_TRUE(run_next_turn(context_, 1, system_clock()));
  EXPECT_EQ(find_turn_locked(chat_, "stale").value().blocker.value()["code"], "preparation-changed");
}

TEST_F(ChatRunnerTest, AStopRequestCancelsTheTurnWithWhatWasWritten) {
  const auto input = (data_.path() / "input").string();
  claude_plays({kInit, R"(out {"type":"assistant","message":{"content":[{"type":"text","text":"Partly"}]}})",
                "read " + input, "read " + input, "exit 0"});
  queue_turn("s1");
  // The stop is requested while the turn is still queued. The turn is claimed all the same and
  // ends as canceled; it is not skipped.
  ASSERT_TRUE(request_turn_stop(chat_, "s1"));
  ASSERT_TRUE(run_next_turn(context_, 1, system_clock()));
  auto turn = find_turn_locked(chat_, "s1").value();
  EXPECT_EQ(turn.state, "canceled");
  EXPECT_EQ(turn.message, "Stopped by you before the agent finished.");
  std::ifstream seen(input);
  const std::string sent((std::istreambuf_iterator<char>(seen)), {});
  EXPECT_NE(sent.find("interrupt"), std::string::npos) << sent;  // Claude Code was asked to stop first
}

TEST_F(ChatRunnerTest, LongRepliesAreCutOnACharacterBoundary) {
  // A text of exactly the limit is returned whole.
  EXPECT_EQ(cut_utf8(std::string(16384, 'a'), 16384).size(), 16384u);
  // The last character takes two bytes, which makes 16385 in all. Keeping 16384 would split it, so
  // it is dropped whole.
  EXPECT_EQ(cut_utf8(std::string(16383, 'a') + "\u00e9", 16384).size(), 16383u);
}

}  // namespace
}  // namespace elvast::chat
