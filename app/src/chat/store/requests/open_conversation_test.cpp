#include "chat/store/requests/open_conversation.h"

#include <future>

#include "chat/store/requests/request_test_fixture.h"
#include "chat/store/requests/turn_control.h"
#include "chat/store/tables/chat_turn.h"

namespace elvast::chat {
namespace {

class OpenConversationTest : public ChatRequestTest {
 protected:
  void SetUp() override {
    ChatRequestTest::SetUp();
    conversation_ = make_conversation(1);
  }
  Json open(std::optional<std::string> after, std::optional<std::string> before,
            std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    auto opened = open_conversation(*service_, conversation_, after, before, wait);
    EXPECT_TRUE(opened) << opened.error().message;
    return opened.value_or(Json());
  }
  static std::vector<std::string> ids(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& m : answer["messages"]) out.push_back(m["id"]);
    return out;
  }
  std::string conversation_;
};

TEST_F(OpenConversationTest, PagesBackwardsAndForwardsFiftyAtATime) {
  std::vector<std::string> all;
  for (int i = 1; i <= 120; ++i) all.push_back(add_message(conversation_, "agent", ada_, "m", 1000 + i));
  Json newest = open(std::nullopt, std::nullopt);
  EXPECT_EQ(ids(newest), std::vector<std::string>(all.begin() + 70, all.end()));
  EXPECT_EQ(newest["previousCursor"], all[70]);
  EXPECT_EQ(newest["nextCursor"], nullptr);
  Json middle = open(std::nullopt, all[70]);
  EXPECT_EQ(ids(middle), std::vector<std::string>(all.begin() + 20, all.begin() + 70));
  EXPECT_EQ(middle["previousCursor"], all[20]);
  Json oldest = open(std::nullopt, all[20]);
  EXPECT_EQ(ids(oldest).size(), 20u);
  EXPECT_EQ(oldest["previousCursor"], nullptr);
  Json forward = open(all[9], "");
  EXPECT_EQ(ids(forward), std::vector<std::string>(all.begin() + 10, all.begin() + 60));
  EXPECT_EQ(forward["nextCursor"], all[59]);
  Json end = open(all.back(), std::nullopt, std::chrono::milliseconds(20'000));  // no active turn: at once
  EXPECT_TRUE(end["messages"].empty());
  EXPECT_EQ(end["nextCursor"], nullptr);
  EXPECT_EQ(end["features"].size(), 11u);
}

TEST_F(OpenConversationTest, ProviderAvailabilityIsReadWithoutHoldingMemory) {
  claude_.reset();
  chatgpt_->status = Json{{"signedIn", true}};
  std::vector<std::future<bool>> readers;
  bool memory_was_free = true;
  chatgpt_->on_status = [&] {
    // A ChatGPT status read may wait for its session lock: Memory requests
    // must not wait with it.
    readers.push_back(std::async(std::launch::async, [&] { return memory().read([](DbConnection&) { return true; }); }));
    memory_was_free = memory_was_free && readers.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  };
  EXPECT_EQ(open(std::nullopt, std::nullopt)["executionAvailable"], true);
  EXPECT_TRUE(memory_was_free);
  EXPECT_FALSE(readers.empty());
}

TEST_F(OpenConversationTest, CursorRefusals) {
  auto other = make_conversation(2);
  auto foreign = add_message(other, "person", "me", "x", 50);
  auto mine = add_message(conversation_, "person", "me", "x", 51);
  EXPECT_EQ(open_conversation(*service_, conversation_, mine, mine, {}).error(), api_error(400, "Choose one message cursor."));
  EXPECT_EQ(open_conversation(*service_, conversation_, foreign, std::nullopt, {}).error(),
            api_error(400, "That message cursor is unavailable."));
  EXPECT_EQ(open_conversation(*service_, uid(99), std::nullopt, std::nullopt, {}).error().status, 404);
  EXPECT_EQ(list_conversation_turns(*service_, uid(99)).error(), api_error(404, "Conversation not found in your account."));
}

TEST_F(OpenConversationTest, LongPollWaitsForTheNextMessageWhileATurnIsActive) {
  auto last = add_message(conversation_, "person", "me", "question", 60);
  add_turn("t", conversation_, "running");
  exec("UPDATE chat_turns SET runner_pid=9");  // held by the live runner
  delivery_->runner = {true, 9};
  auto waiting = std::async(std::launch::async, [&] {
    return open_conversation(*service_, conversation_, last, std::nullopt, std::chrono::milliseconds(999'999));
  });
  ASSERT_TRUE(clock_.wait_for_sleeps(1));
  add_message(conversation_, "agent", ada_, "answer", 61);
  clock_.advance(kPollInterval);
  auto answered = waiting.get();
  ASSERT_TRUE(answered);
  EXPECT_EQ(ids(*answered), std::vector<std::string>{uid(61)});

  // With nothing new, the answer comes when the wait is over, with no message.
  auto idle = std::async(std::launch::async, [&] {
    return open_conversation(*service_, conversation_, uid(61), std::nullopt, std::chrono::milliseconds(600));
  });
  ASSERT_TRUE(clock_.wait_for_sleeps(2));
  clock_.advance(kPollInterval);
  ASSERT_TRUE(clock_.wait_for_sleeps(3));
  clock_.advance(kPollInterval);
  auto timed_out = idle.get();
  ASSERT_TRUE(timed_out);
  EXPECT_TRUE((*timed_out)["messages"].empty());
  EXPECT_TRUE((*timed_out)["turns"][0]["active"]);
}

TEST_F(OpenConversationTest, RelatedListsEachConversationOnceAndNeverItself) {
  auto exchange = make_conversation(2, "Exchange");
  exec(fmt::format("UPDATE chat_conversations SET linked_id='{0}' WHERE id='{1}';"
                   "UPDATE chat_conversations SET origin_id='{1}' WHERE id='{0}'",
                   exchange, conversation_));
  Json answer = open(std::nullopt, std::nullopt);
  ASSERT_EQ(answer["related"].size(), 1u);
  EXPECT_EQ(answer["related"][0], (Json{{"id", exchange}, {"title", "Exchange"}, {"kind", "chat"}, {"readOnly", false}}));
  exec(fmt::format("UPDATE chat_conversations SET linked_id='{}' WHERE id='{}'", uid(77), conversation_));
  exec(fmt::format("UPDATE chat_conversations SET origin_id=NULL WHERE id='{}'", exchange));
  answer = open(std::nullopt, std::nullopt);
  EXPECT_TRUE(answer["related"].empty());
  EXPECT_EQ(answer["conversation"]["linkedId"], uid(77));
}

TEST_F(OpenConversationTest, OpeningMovesWorkForwardFirst) {
  add_turn("q", conversation_, "queued");
  add_message(conversation_, "agent", ada_, "hi", 70);
  Json answer = open(std::nullopt, std::nullopt);
  EXPECT_EQ(work_->dispatched, 1);
  EXPECT_EQ(delivery_->runner_starts, 1);
  ASSERT_EQ(answer["agents"].size(), 1u);
  EXPECT_EQ(answer["agents"][0]["name"], "Ada");
  EXPECT_EQ(answer["messages"][0]["html"], "<p>hi</p>\n");
  EXPECT_EQ(list_conversation_turns(*service_, conversation_).value()["turns"].size(), 1u);
}

TEST_F(OpenConversationTest, StoppingTurns) {
  add_turn("q", conversation_, "queued");
  auto stopped = stop_turn(*service_, conversation_, "q");
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["state"], "canceled");
  EXPECT_EQ((*stopped)["active"], false);

  add_turn("r", conversation_, "running");
  delivery_->runner = {true, 4};
  EXPECT_EQ(stop_turn(*service_, conversation_, "r").value()["state"], "running");
  EXPECT_EQ(count("SELECT count(*) FROM chat_turn_requests WHERE taken_at IS NULL AND kind='stop'"), 1);
  delivery_->runner = {};
  exec("UPDATE chat_turns SET partial='so far' WHERE id='r'");
  auto interrupted = stop_turn(*service_, conversation_, "r").value();
  EXPECT_EQ(interrupted["state"], "interrupted");
  EXPECT_EQ(interrupted["message"], "The runner was not going; nothing is answering now.");
  EXPECT_EQ(find_turn_locked(chat_, "r").value().partial, "so far");

  add_turn("p", conversation_, "preparing");
  EXPECT_EQ(stop_turn(*service_, conversation_, "p").error(), api_error(409, "This turn already ended (preparing)."));
  EXPECT_EQ(stop_turn(*service_, make_conversation(2), "p").error(), api_error(404, "That turn is not in this conversation."));
  EXPECT_EQ(stop_turn(*service_, conversation_, "none").error().status, 404);

  exec("UPDATE chat_turns SET manifest='nope' WHERE id='p'");
  auto context = turn_context_view(*service_, conversation_, "p").value();
  EXPECT_EQ(context["manifest"], nullptr);
  EXPECT_EQ(context["prompt"], "p");
  EXPECT_EQ(context["system"], "s");
  EXPECT_EQ(context["partial"], nullptr);
}

}  // namespace
}  // namespace elvast::chat
