/*
 * Checks posting and the read mark through their public functions, then looks at the returned
 * JSON, the row counts and the turns the fake turn worker was given. The main conversation has an
 * agent bound to it, so a successful post there also prepares a turn. Other conversations are made
 * where a test needs no binding, a foreign message or missing rights.
 */
#include "chat/store/requests/posting.h"

#include "chat/store/requests/request_test_fixture.h"
#include "memory/records/record_create.h"

namespace elvast::chat {
namespace {

class PostingTest : public ChatRequestTest {
 protected:
  void SetUp() override {
    ChatRequestTest::SetUp();
    conversation_ = make_conversation(1);
    // Binds Ada to the conversation. Without this row a post would fall back to the main agent, or
    // store the message without a turn.
    exec(fmt::format("INSERT INTO chat_agents VALUES('{}', '{}')", conversation_, ada_));
  }
  std::expected<Json, ApiError> post(Json body) { return post_message(*service_, conversation_, body); }
  // On failure the empty id is returned after the failure is recorded; a post that used it would
  // be refused as a bad reference.
  std::string record(Json description) {
    auto made = memory::create_record(memory(), description, memory::Actor{});
    EXPECT_TRUE(made) << made.error().message;
    return made ? (*made)["id"].get<std::string>() : "";
  }
  std::string conversation_;
};

TEST_F(PostingTest, TextAndIdRules) {
  // Exactly the largest size accepted; the refused case below adds one byte.
  const std::string limit(65'536, 'a');
  EXPECT_TRUE(post({{"id", uid(10)}, {"text", limit}}));
  const ApiError refused = api_error(400, "Write a message up to 64 KiB and provide a unique request ID.");
  EXPECT_EQ(post({{"id", uid(11)}, {"text", limit + "a"}}).error(), refused);
  EXPECT_EQ(post({{"id", uid(11)}, {"text", " \t\n"}}).error(), refused);
  // The id is well formed except for its capital A, and the text is valid, so the refusal rests on
  // the letter case alone.
  EXPECT_EQ(post({{"id", "00000000-0000-4000-8000-00000000000A"}, {"text", "x"}}).error(), refused);
  EXPECT_EQ(post({{"id", uid(11)}, {"text", 5}}).error(), refused);
  EXPECT_EQ(post({{"id", uid(11)}, {"text", "x"}, {"more", 1}}).error(),
            api_error(400, "Provide only the supported message fields."));
  auto spaced = post({{"id", uid(12)}, {"text", "  hi  "}});
  ASSERT_TRUE(spaced);
  // The blanks around the text count when looking for an empty message but are not removed from
  // what is stored.
  EXPECT_EQ((*spaced)["text"], "  hi  ");
  EXPECT_EQ((*spaced)["html"], "<p>  hi  </p>\n");
}

TEST_F(PostingTest, ReferenceListRules) {
  const ApiError refused = api_error(400, "Choose up to eight different Memory records.");
  // Nine different, well-formed ids, so that only their number can be the reason for the refusal.
  // The other cases are a duplicate, an element that is not a string, and a value that is not a
  // list.
  Json nine = Json::array();
  for (int i = 0; i < 9; ++i) nine.push_back(uid(100 + i));
  for (const Json& references : {nine, Json::array({uid(5), uid(5)}), Json::array({1}), Json("x")}) {
    EXPECT_EQ(post({{"id", uid(10)}, {"text", "x"}, {"references", references}}).error(), refused) << references;
  }
  EXPECT_TRUE(post({{"id", uid(10)}, {"text", "x"}, {"references", Json::array()}}));
  EXPECT_TRUE(post({{"id", uid(11)}, {"text", "x"}, {"references", nullptr}}));
  EXPECT_EQ(post({{"id", uid(12)}, {"text", "x"}, {"references", {uid(77)}}}).error(),
            api_error(404, "Record not found in your Memory."));
  // Only the posts with an empty and a null list were stored. The unknown record was refused
  // before the write, so its message left no row.
  EXPECT_EQ(count("SELECT count(*) FROM chat_messages"), 2);
}

TEST_F(PostingTest, ReferencesAreAttachedAndSuppliedOrUnavailable) {
  auto readable = record({{"type", "page"}, {"title", "Notes"}, {"body", "The plan."}});
  auto untitled = record({{"type", "page"}, {"title", "Soon untitled"}, {"body", "x"}});
  // Blanks the title in the table itself, to reach the substitute title checked below.
  exec(fmt::format("UPDATE memory_records SET title='' WHERE id='{}'", untitled));
  // A folder has a summary but no text document, so it can be attached to the message while its
  // source is unavailable.
  auto folder = record({{"type", "folder"}, {"title", "Box"}});
  auto posted = post({{"id", uid(10)}, {"text", "see"}, {"references", {readable, untitled, folder}}});
  ASSERT_TRUE(posted) << posted.error().message;
  ASSERT_EQ((*posted)["references"].size(), 3u);
  EXPECT_EQ((*posted)["references"][0]["title"], "Notes");
  EXPECT_EQ((*posted)["references"][1]["title"], "Memory record");
  ASSERT_EQ(work_->prepared.size(), 1u);
  const auto& p = work_->prepared[0];
  EXPECT_EQ(p.agent.id, ada_);
  EXPECT_EQ(p.kind, "reply");
  EXPECT_EQ(p.request_label, "The person's message");
  EXPECT_EQ(p.history_messages, 20);
  EXPECT_EQ(p.history_characters, 24'000);
  // The sources follow the order of the references: index 0 is the page and index 2 the folder.
  ASSERT_EQ(p.sources.size(), 3u);
  EXPECT_EQ(p.sources[0].status, "supplied");
  EXPECT_NE(p.sources[0].text->find("The plan."), std::string::npos);
  EXPECT_EQ(p.sources[2].status, "unavailable");
  EXPECT_EQ(p.sources[2].reason, "This source is not a text document.");
  // Unset, not merely empty, so the turn can tell a source without text from an empty document.
  EXPECT_FALSE(p.sources[2].text);
}

TEST_F(PostingTest, RepeatedRequestStoresOneMessageAndOneTurn) {
  Json body = {{"id", uid(10)}, {"text", "hello"}};
  auto first = post(body);
  auto second = post(body);
  ASSERT_TRUE(first && second);
  // The repeat returns the same JSON as the first post, so a client that lost the answer can
  // simply send the request again.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(count("SELECT count(*) FROM chat_messages"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM chat_turns"), 1);
  EXPECT_EQ(post({{"id", uid(10)}, {"text", "other"}}).error(), api_error(409, "That message request ID is already in use."));
  // The message names itself as its reply target. That target exists, but the comparison with the
  // stored message comes first and finds a different reply, so this is a conflict.
  EXPECT_EQ(post({{"id", uid(10)}, {"text", "hello"}, {"replyTo", uid(10)}}).error().status, 409);
  auto other = make_conversation(2);
  EXPECT_EQ(post_message(*service_, other, body).error().status, 409);
}

TEST_F(PostingTest, FailedPreparationKeepsTheMessageAndARepeatRetries) {
  // Makes the fake worker refuse the turn after the message has been stored, the point from which
  // a repeat has to recover.
  work_->prepare_failure = api_error(503, "The agent is busy.");
  Json body = {{"id", uid(10)}, {"text", "hello"}};
  EXPECT_EQ(post(body).error(), api_error(503, "Your message was saved, but its reply could not be queued: The agent is busy."));
  EXPECT_EQ(count("SELECT count(*) FROM chat_messages"), 1);
  work_->prepare_failure.reset();
  // The repeat finds the message but no turn for it, so it stores nothing new and goes straight on
  // to prepare the missing turn.
  ASSERT_TRUE(post(body));
  EXPECT_EQ(count("SELECT count(*) FROM chat_turns"), 1);
}

TEST_F(PostingTest, WithoutAgentTheMessageIsStoredWithoutTurn) {
  // This conversation has no bound agent, and no main agent is set yet, so the first post succeeds
  // without a turn.
  auto unbound = make_conversation(2);
  auto posted = post_message(*service_, unbound, {{"id", uid(10)}, {"text", "hello"}});
  ASSERT_TRUE(posted);
  EXPECT_EQ(count("SELECT count(*) FROM chat_turns"), 0);
  agents_->main = bo_;
  ASSERT_TRUE(post_message(*service_, unbound, {{"id", uid(11)}, {"text", "again"}}));
  // Only the post made after the main agent was set prepares a turn; the earlier message does not
  // get one afterwards.
  ASSERT_EQ(work_->prepared.size(), 1u);
  EXPECT_EQ(work_->prepared[0].agent.name, "Bo");
}

TEST_F(PostingTest, ReplyTargetsReadOnlyAndParticipation) {
  auto other = make_conversation(2);
  // Message 20 exists, but in the other conversation, so the refusal shows that a reply target is
  // looked up within its own conversation.
  add_message(other, "person", "me", "elsewhere", 20);
  EXPECT_EQ(post({{"id", uid(10)}, {"text", "x"}, {"replyTo", uid(20)}}).error(),
            api_error(400, "Reply to a message in this conversation."));
  EXPECT_EQ(post({{"id", uid(10)}, {"text", "x"}, {"replyTo", 3}}).error().status, 400);
  add_message(conversation_, "agent", ada_, "question", 21);
  auto reply = post({{"id", uid(10)}, {"text", "x"}, {"replyTo", uid(21)}});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["replyTo"], uid(21));
  exec(fmt::format("UPDATE chat_conversations SET writable=0 WHERE id='{}'", other));
  EXPECT_EQ(post_message(*service_, other, {{"id", uid(11)}, {"text", "x"}}).error(),
            api_error(403, "This conversation is read-only. Start a linked conversation to ask a follow-up."));
  auto theirs = make_conversation(3, "T", "me");
  // The conversation is still found and writable, so the 403 can only come from the missing
  // participant.
  exec(fmt::format("DELETE FROM chat_participants WHERE conversation_id='{}'", theirs));
  EXPECT_EQ(post_message(*service_, theirs, {{"id", uid(12)}, {"text", "x"}}).error(),
            api_error(403, "You cannot send messages to this conversation."));
  EXPECT_EQ(post_message(*service_, uid(99), {{"id", uid(13)}, {"text", "x"}}).error().status, 404);
}

TEST_F(PostingTest, ReadMarkOnlyMovesUp) {
  auto marked = mark_conversation_read(*service_, conversation_);
  ASSERT_TRUE(marked);
  // With no messages the mark is 0, but the view row is created all the same. The count helper
  // returns the single number of its query, so it reads plain values too.
  EXPECT_EQ(count("SELECT read_sequence FROM chat_views"), 0);
  add_message(conversation_, "agent", ada_, "one", 20);
  EXPECT_EQ((*mark_conversation_read(*service_, conversation_))["unread"], 0);
  const auto newest = count("SELECT max(sequence) FROM chat_messages");
  EXPECT_EQ(count("SELECT read_sequence FROM chat_views"), newest);
  // Puts the mark 100 past the newest message and pins the conversation, values the next call
  // would lose if it overwrote the row instead of raising the mark.
  exec("UPDATE chat_views SET read_sequence=read_sequence+100, pinned=1");
  ASSERT_TRUE(mark_conversation_read(*service_, conversation_));
  EXPECT_EQ(count("SELECT read_sequence FROM chat_views"), newest + 100);
  EXPECT_EQ(count("SELECT pinned FROM chat_views"), 1);
}

}  // namespace
}  // namespace elvast::chat
