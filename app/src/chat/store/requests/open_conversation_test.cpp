/*
 * Checks what opening a conversation returns, how it pages and waits, and how turns are listed,
 * stopped and inspected. The tests seed rows through fixture helpers or raw SQL, call the request
 * functions on the shared service, and compare the JSON or the error that comes back. Plain
 * openings go through one helper that parses the answer; tests that need the exact text, an error
 * or a second thread call the request themselves. The long poll runs on a clock the test moves by
 * hand, so the waiting thread must be seen asleep before each advance.
 */
#include "chat/store/requests/open_conversation.h"

#include <future>

#include "chat/render/message_html.h"
#include "chat/store/requests/chat_status.h"
#include "chat/store/requests/job_cards.h"
#include "chat/store/requests/request_test_fixture.h"
#include "chat/store/requests/turn_control.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/conversation.h"

namespace elvast::chat {
namespace {

class OpenConversationTest : public ChatRequestTest {
 protected:
  void SetUp() override {
    ChatRequestTest::SetUp();
    conversation_ = make_conversation(1);
  }
  // A failed opening is recorded as a test failure and gives a null value. The text after << is
  // evaluated only when the check fails, so error() is not touched on a good result. The zero wait
  // keeps an opening from polling even when a turn is active.
  Json open(std::optional<std::string> after, std::optional<std::string> before,
            std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    auto opened = open_conversation(*service_, conversation_, after, before, wait);
    EXPECT_TRUE(opened) << opened.error().message;
    return opened ? Json::parse(*opened) : Json();
  }
  // Keeps the order of the answer, so comparing the result checks the order of a page as well as
  // its contents.
  static std::vector<std::string> ids(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& m : answer["messages"]) out.push_back(m["id"]);
    return out;
  }
  std::string conversation_;
};

TEST_F(OpenConversationTest, PagesBackwardsAndForwardsFiftyAtATime) {
  std::vector<std::string> all;
  // The last argument numbers the message id, so all[0] is message 1001 and all[119] is message
  // 1120, oldest first.
  for (int i = 1; i <= 120; ++i) all.push_back(add_message(conversation_, "agent", ada_, "m", 1000 + i));
  Json newest = open(std::nullopt, std::nullopt);
  // With no cursor the newest fifty come back: 120 - 50 = 70, so the page is all[70] to all[119].
  // Its first message becomes the cursor for older ones, and nothing newer exists, so there is no
  // next cursor.
  EXPECT_EQ(ids(newest), std::vector<std::string>(all.begin() + 70, all.end()));
  EXPECT_EQ(newest["previousCursor"], all[70]);
  EXPECT_EQ(newest["nextCursor"], nullptr);
  // The cursor itself is left out of the page: before all[70] means all[20] to all[69], so
  // neighbouring pages neither overlap nor skip a message.
  Json middle = open(std::nullopt, all[70]);
  EXPECT_EQ(ids(middle), std::vector<std::string>(all.begin() + 20, all.begin() + 70));
  EXPECT_EQ(middle["previousCursor"], all[20]);
  // Only all[0] to all[19] are left. This short page reaches the first message, so the previous
  // cursor is null.
  Json oldest = open(std::nullopt, all[20]);
  EXPECT_EQ(ids(oldest).size(), 20u);
  EXPECT_EQ(oldest["previousCursor"], nullptr);
  // An empty "before" counts as no cursor; otherwise this call would be refused for giving two.
  // After all[9] come all[10] to all[59], and because sixty more remain, the next cursor is the
  // last message of this page.
  Json forward = open(all[9], "");
  EXPECT_EQ(ids(forward), std::vector<std::string>(all.begin() + 10, all.begin() + 60));
  EXPECT_EQ(forward["nextCursor"], all[59]);
  // Being caught up gives an empty page and a null next cursor, so a caller that polls has to keep
  // the cursor it already holds.
  Json end = open(all.back(), std::nullopt, std::chrono::milliseconds(20'000));  // no active turn: at once
  EXPECT_TRUE(end["messages"].empty());
  EXPECT_EQ(end["nextCursor"], nullptr);
  EXPECT_EQ(end["features"].size(), 11u);
}

// The answer is written as text straight from the rows: it must be the very
// document a value of the same content dumps to, with every part present.
TEST_F(OpenConversationTest, AnswerIsTheDocumentThePageReads) {
  // The same conversation is both the link target and the exchange of the consultation below, yet
  // it must appear only once under "related".
  const auto exchange = make_conversation(2, "Exchange");
  exec(fmt::format("UPDATE chat_conversations SET linked_id='{}' WHERE id='{}'", exchange, conversation_));
  add_turn("t", conversation_, "recorded", R"({"model":"text"})", "job");
  exec(fmt::format("INSERT INTO chat_jobs(request_id, account_id, conversation_id, job_id, project_id, agent_id, "
                   "turn_id, start_message_id, created_at) VALUES('r', 'me', '{}', 'j', 'p', '{}', 't', 's', 'x')",
                   conversation_, ada_));
  // Uses the job and project ids of the chat_jobs row above, so that the stored row and the
  // delivery job describe one and the same job.
  delivery_->jobs["j"] = DeliveryJob{.id = "j", .project_id = "p", .kind = "web", .name = "Shop", .state = "running"};
  exec(fmt::format("INSERT INTO chat_consultations VALUES('k', 'me', '{}', '{}', 's', 'r', 'c', 'n', 0, 'x')",
                   conversation_, exchange));

  // Every kind of stored reference, in a mixed order, and one that is not an object.
  const Json refs = Json::parse(R"([
    {"type": "delivery-job", "jobId": "j"}, {"type": "note", "id": "n1"}, {"type": "consultation", "id": "k"},
    "loose", {"type": "corvana-result", "z": 1, "a": [true, null]}, {"noType": 2}])");
  // Mixes what a JSON writer must escape (quotes, backslash, newline, tab, a control byte) with a
  // two-byte UTF-8 letter, and has a "<" inside backticks for the HTML. A hex escape takes in
  // every hex digit that follows it, so the spaces after \xA9 and \x01 must stay.
  const std::string body = "Say \"hi\" \\ now\n\tthen `x<y` caf\xC3\xA9 \x01 done";
  std::string person, agent;
  // Inserts through the table functions because this reply needs references, a reply target and a
  // turn together. TRY leaves the callback with the first error, which the assertion below then
  // reports.
  auto written = memory().write([&](DbConnection& c) -> std::expected<void, ApiError> {
    person = TRY(insert_participant(c, conversation_, "person", "me"));
    agent = TRY(insert_participant(c, conversation_, "agent", ada_));
    TRY(insert_message(c, "me", NewMessage{conversation_, person, uid(10), "Plain question?"}));
    TRY(insert_message(c, "me", NewMessage{conversation_, agent, uid(11), body, refs, uid(10), "t"}));
    return {};
  });
  ASSERT_TRUE(written) << written.error().message;
  // Fixes the time so that the expected message can be written out as a literal.
  exec("UPDATE chat_messages SET created_at='2026-01-02T03:04:05.000Z'");
  // Reads the sequence back instead of assuming a number, so the check does not depend on how
  // sequences are handed out.
  const auto sequence = count(fmt::format("SELECT sequence FROM chat_messages WHERE id='{}'", uid(11)));

  const auto text = open_conversation(*service_, conversation_, std::nullopt, std::nullopt, {});
  ASSERT_TRUE(text) << text.error().message;
  const Json answer = Json::parse(*text);
  // Comparing parsed values would hide a different key order or stray spaces; comparing the text
  // with its own dump does not.
  EXPECT_EQ(answer.dump(), *text);  // same key order, escapes and numbers as a value's own dump

  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.items()) keys.push_back(key);
  // Compares the whole key list, so an extra member at the top level fails just as a missing one
  // does.
  EXPECT_EQ(keys, (std::vector<std::string>{"agents", "consultations", "conversation", "executionAvailable", "features",
                                            "jobs", "messages", "nextCursor", "participants", "previousCursor",
                                            "related", "turns"}));
  ASSERT_EQ(answer["messages"].size(), 2u);
  EXPECT_EQ(answer["messages"][0]["id"], uid(10));
  // The six stored references are split by type: index 2 goes to "consultations", 0 to "jobs" and
  // 4 to "results". The rest, 1, 3 and 5, stay in "references" in their stored order, including
  // the bare string and the object without a type.
  const Json expected_reply = {
      {"consultations", Json::array({refs[2]})},
      {"createdAt", "2026-01-02T03:04:05.000Z"},
      {"html", render_message_html(body)},
      {"id", uid(11)},
      {"jobs", Json::array({refs[0]})},
      {"participantId", agent},
      {"references", Json::array({refs[1], refs[3], refs[5]})},
      {"reply", {{"excerpt", "Plain question?"}, {"id", uid(10)}, {"kind", "person"}, {"label", "Person"}}},
      {"replyTo", uid(10)},
      {"results", Json::array({refs[4]})},
      {"sequence", sequence},
      {"text", body},
      {"turnId", "t"},
  };
  EXPECT_EQ(answer["messages"][1], expected_reply);
  // A message with no reply target, turn or references still carries these members, as null or as
  // an empty array, so the page can read them without testing whether they exist.
  EXPECT_EQ(answer["messages"][0]["reply"], nullptr);
  EXPECT_EQ(answer["messages"][0]["turnId"], nullptr);
  EXPECT_EQ(answer["messages"][0]["references"], Json::array());

  EXPECT_EQ(answer["previousCursor"], nullptr);
  EXPECT_EQ(answer["nextCursor"], nullptr);
  EXPECT_TRUE(answer["executionAvailable"].is_boolean());
  // The extra parentheses are needed: the macro would otherwise take the commas inside the braces
  // as separators between its arguments.
  EXPECT_EQ(answer["related"],
            (Json::array({{{"id", exchange}, {"title", "Exchange"}, {"kind", "chat"}, {"readOnly", false}}})));
  // Takes the expected turns from the listing request, which ties both requests to one shape.
  EXPECT_EQ(answer["turns"], list_conversation_turns(*service_, conversation_).value()["turns"]);
  const auto names = agent_names_by_id(agents_.get());
  const Json cards =
      memory().read([&](DbConnection& c) { return conversation_job_json(*service_, c, conversation_, names); }).value();
  // Comes before the comparison because two empty lists would be equal and prove nothing about the
  // cards.
  ASSERT_FALSE(cards.empty());
  EXPECT_EQ(answer["jobs"], cards);
  ASSERT_EQ(answer["consultations"].size(), 1u);
  EXPECT_EQ(answer["consultations"][0]["id"], "k");
  EXPECT_EQ(answer["agents"], (Json::array({{{"participantId", agent}, {"name", "Ada"}}})));
  EXPECT_EQ(answer["participants"].size(), 2u);
  EXPECT_EQ(answer["conversation"]["id"], conversation_);
  EXPECT_EQ(answer["features"], chat_features());
}

TEST_F(OpenConversationTest, ProviderAvailabilityIsReadWithoutHoldingMemory) {
  // Leaves ChatGPT as the provider to ask, so that opening the conversation has to run the status
  // hook below.
  claude_.reset();
  chatgpt_->status = Json{{"signedIn", true}};
  // Must outlive the hook. The destructor of a future from std::async waits for its task, so a
  // future local to the hook would block there for good if the opening held Memory, instead of
  // letting the five-second limit report it.
  std::vector<std::future<bool>> readers;
  bool memory_was_free = true;
  chatgpt_->on_status = [&] {
    // A ChatGPT status read may wait for its session lock: Memory requests
    // must not wait with it.
    readers.push_back(std::async(std::launch::async, [&] { return memory().read([](DbConnection&) { return true; }); }));
    // If the opening held Memory during the status read, this reader could not finish and the wait
    // would time out. The leading operand keeps an earlier failure and skips further waits after
    // it.
    memory_was_free = memory_was_free && readers.back().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  };
  EXPECT_EQ(open(std::nullopt, std::nullopt)["executionAvailable"], true);
  EXPECT_TRUE(memory_was_free);
  // Shows that the hook ran at all; without it the flag would still hold its initial true and the
  // test would pass for nothing.
  EXPECT_FALSE(readers.empty());
}

TEST_F(OpenConversationTest, CursorRefusals) {
  auto other = make_conversation(2);
  auto foreign = add_message(other, "person", "me", "x", 50);
  auto mine = add_message(conversation_, "person", "me", "x", 51);
  // Two cursors are refused even when they name the same message.
  EXPECT_EQ(open_conversation(*service_, conversation_, mine, mine, {}).error(), api_error(400, "Choose one message cursor."));
  // The foreign message exists, but in another conversation. It is refused instead of being
  // treated as an unknown position and ignored.
  EXPECT_EQ(open_conversation(*service_, conversation_, foreign, std::nullopt, {}).error(),
            api_error(400, "That message cursor is unavailable."));
  EXPECT_EQ(open_conversation(*service_, uid(99), std::nullopt, std::nullopt, {}).error().status, 404);
  EXPECT_EQ(list_conversation_turns(*service_, uid(99)).error(), api_error(404, "Conversation not found in your account."));
}

TEST_F(OpenConversationTest, LongPollWaitsForTheNextMessageWhileATurnIsActive) {
  auto last = add_message(conversation_, "person", "me", "question", 60);
  add_turn("t", conversation_, "running");
  exec("UPDATE chat_turns SET runner_pid=9");  // held by the live runner
  // The pid must equal the runner_pid written to the turn above, since that match is what ties the
  // running turn to a live runner.
  delivery_->runner = {true, 9};
  auto waiting = std::async(std::launch::async, [&] {
    // Asks for far more time than the single poll interval the clock will move, so the answer can
    // only come from the new message.
    return open_conversation(*service_, conversation_, last, std::nullopt, std::chrono::milliseconds(999'999));
  });
  // The thread must have looked once and gone to sleep before the message is added. Otherwise its
  // first pass could find the answer and the polling would go untested.
  ASSERT_TRUE(clock_.wait_for_sleeps(1));
  add_message(conversation_, "agent", ada_, "answer", 61);
  clock_.advance(kPollInterval);
  auto answered = waiting.get();
  ASSERT_TRUE(answered);
  EXPECT_EQ(ids(Json::parse(*answered)), std::vector<std::string>{uid(61)});

  // With nothing new, the answer comes when the wait is over, with no message.
  auto idle = std::async(std::launch::async, [&] {
    return open_conversation(*service_, conversation_, uid(61), std::nullopt, std::chrono::milliseconds(600));
  });
  // The sleep count runs on from the first poll, which used one, so the first sleep of this call
  // is the second in all and its next is the third. Two intervals use up the 600 ms.
  ASSERT_TRUE(clock_.wait_for_sleeps(2));
  clock_.advance(kPollInterval);
  ASSERT_TRUE(clock_.wait_for_sleeps(3));
  clock_.advance(kPollInterval);
  auto timed_out = idle.get();
  ASSERT_TRUE(timed_out);
  const Json last_pass = Json::parse(*timed_out);
  EXPECT_TRUE(last_pass["messages"].empty());
  // The turn is still active, so it was the end of the wait, not the end of the turn, that
  // released the answer.
  EXPECT_TRUE(last_pass["turns"][0]["active"]);
}

TEST_F(OpenConversationTest, RelatedListsEachConversationOnceAndNeverItself) {
  auto exchange = make_conversation(2, "Exchange");
  // Relates the two conversations in both directions: this one links to the exchange, and the
  // exchange names this one as its origin. Found by either route, the exchange must be listed
  // once.
  exec(fmt::format("UPDATE chat_conversations SET linked_id='{0}' WHERE id='{1}';"
                   "UPDATE chat_conversations SET origin_id='{1}' WHERE id='{0}'",
                   exchange, conversation_));
  Json answer = open(std::nullopt, std::nullopt);
  ASSERT_EQ(answer["related"].size(), 1u);
  EXPECT_EQ(answer["related"][0], (Json{{"id", exchange}, {"title", "Exchange"}, {"kind", "chat"}, {"readOnly", false}}));
  // Points the link at a conversation that does not exist. It drops out of "related", while
  // "linkedId" still reports the stored value. The origin is cleared too, or the exchange would
  // still be found that way.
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
  // A single opening dispatches waiting work once and starts the runner once for the queued turn.
  EXPECT_EQ(work_->dispatched, 1);
  EXPECT_EQ(delivery_->runner_starts, 1);
  ASSERT_EQ(answer["agents"].size(), 1u);
  EXPECT_EQ(answer["agents"][0]["name"], "Ada");
  EXPECT_EQ(answer["messages"][0]["html"], "<p>hi</p>\n");
  EXPECT_EQ(list_conversation_turns(*service_, conversation_).value()["turns"].size(), 1u);
}

TEST_F(OpenConversationTest, StoppingTurns) {
  // A queued turn has no runner working on it, so stopping it ends it at once as canceled.
  add_turn("q", conversation_, "queued");
  auto stopped = stop_turn(*service_, conversation_, "q");
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["state"], "canceled");
  EXPECT_EQ((*stopped)["active"], false);

  add_turn("r", conversation_, "running");
  delivery_->runner = {true, 4};
  // With a live runner the stop is only asked for: the turn stays "running", and one untaken stop
  // request is stored for the runner to pick up.
  EXPECT_EQ(stop_turn(*service_, conversation_, "r").value()["state"], "running");
  EXPECT_EQ(count("SELECT count(*) FROM chat_turn_requests WHERE taken_at IS NULL AND kind='stop'"), 1);
  // A default runner status means that no runner is going. The same stop now has nobody to ask, so
  // it ends the turn itself as interrupted and keeps the partial answer.
  delivery_->runner = {};
  exec("UPDATE chat_turns SET partial='so far' WHERE id='r'");
  auto interrupted = stop_turn(*service_, conversation_, "r").value();
  EXPECT_EQ(interrupted["state"], "interrupted");
  EXPECT_EQ(interrupted["message"], "The runner was not going; nothing is answering now.");
  EXPECT_EQ(find_turn_locked(chat_, "r").value().partial, "so far");

  add_turn("p", conversation_, "preparing");
  // A turn in "preparing" is neither canceled nor asked to stop; the request is refused as a
  // conflict.
  EXPECT_EQ(stop_turn(*service_, conversation_, "p").error(), api_error(409, "This turn already ended (preparing)."));
  // The same turn id under another conversation gives 404 and not the 409 above, so a turn is
  // matched to its conversation before its state is considered.
  EXPECT_EQ(stop_turn(*service_, make_conversation(2), "p").error(), api_error(404, "That turn is not in this conversation."));
  EXPECT_EQ(stop_turn(*service_, conversation_, "none").error().status, 404);

  // A manifest that is not valid JSON is shown as null, and the prompt and system text are still
  // returned.
  exec("UPDATE chat_turns SET manifest='nope' WHERE id='p'");
  auto context = turn_context_view(*service_, conversation_, "p").value();
  EXPECT_EQ(context["manifest"], nullptr);
  EXPECT_EQ(context["prompt"], "p");
  EXPECT_EQ(context["system"], "s");
  EXPECT_EQ(context["partial"], nullptr);
}

}  // namespace
}  // namespace elvast::chat
