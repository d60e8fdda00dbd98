/*
 * These tests drive start_consultation and start_follow_up against the fixture's store and fakes,
 * and check both the JSON answer and what was written. Ada is the agent of the origin conversation
 * and Bo the one she asks. An exchange made with a fixed id is then reused to test replays, id
 * conflicts and follow-ups. The store is queried directly wherever a refusal or a replay must
 * leave no extra rows.
 */
#include "chat/store/requests/consultation_request.h"

#include "chat/store/requests/follow_up.h"
#include "chat/store/requests/request_test_fixture.h"

namespace elvast::chat {
namespace {

class ConsultTest : public ChatRequestTest {
 protected:
  // The base SetUp runs first because the conversation and the row need its store. The chat_agents
  // row binds the origin to Ada; without such a row a consultation is refused with 409, as the
  // unbound conversation in Refusals shows.
  void SetUp() override {
    ChatRequestTest::SetUp();
    origin_ = make_conversation(1);
    exec(fmt::format("INSERT INTO chat_agents VALUES('{}', '{}')", origin_, ada_));
  }
  std::expected<Json, ApiError> consult(Json body) { return start_consultation(*service_, origin_, body); }
  std::string origin_;
};

TEST_F(ConsultTest, CreatesTheReadOnlyExchangeAndQueuesTheAnswer) {
  // The spaces around the question test trimming: the stored body and the later replay both use
  // the bare "Which colour?".
  auto answer = consult({{"agentId", bo_}, {"text", "  Which colour?  "}, {"id", uid(10)}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["turn"]["state"], "queued");
  EXPECT_EQ((*answer)["consultation"]["noted"], false);
  Json exchange = (*answer)["exchange"];
  EXPECT_EQ(exchange["id"], uid(10));
  EXPECT_EQ(exchange["kind"], "exchange");
  EXPECT_EQ(exchange["readOnly"], true);
  EXPECT_EQ(exchange["title"], "Ada asked Bo");
  EXPECT_EQ(exchange["originId"], origin_);
  EXPECT_EQ(exchange["members"].size(), 2u);
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM chat_messages WHERE conversation_id='{}' AND body='Which colour?'", uid(10))), 1);
  // Exactly one turn is prepared, and its label tells the answering agent who is asking and on
  // whose authority. The 6 is kConsultHistoryMessages written out, so changing that constant must
  // also change this test.
  ASSERT_EQ(work_->prepared.size(), 1u);
  EXPECT_EQ(work_->prepared[0].request_label,
            "Ada (another agent of the same person; the person authorized this consultation) asks you");
  EXPECT_EQ(work_->prepared[0].history_messages, 6);
  // One consultation reports two activity entries. The replay below must leave the count at two.
  ASSERT_EQ(agents_->activity.size(), 2u);
  EXPECT_EQ(agents_->activity[0].second["otherAgentId"], bo_);
  EXPECT_EQ(agents_->activity[1].second["status"], "queued");

  // The same request again writes nothing and answers the same consultation.
  auto again = consult({{"agentId", bo_}, {"text", "Which colour?"}, {"id", uid(10)}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["consultation"], (*answer)["consultation"]);
  EXPECT_EQ(agents_->activity.size(), 2u);
  EXPECT_EQ(count("SELECT count(*) FROM chat_consultations"), 1);
  // The id alone is not enough for a replay: the same id with another question is a conflict, so a
  // caller never receives the answer to something it did not ask.
  EXPECT_EQ(consult({{"agentId", bo_}, {"text", "Another?"}, {"id", uid(10)}}).error(),
            api_error(409, "That consultation request ID belongs to a different question or agent."));
  // The second conversation is bound to Ada as well, so the refusal can come only from the id
  // being taken and not from a missing agent.
  auto other = make_conversation(2);
  exec(fmt::format("INSERT INTO chat_agents VALUES('{}', '{}')", other, ada_));
  EXPECT_EQ(start_consultation(*service_, other, {{"agentId", bo_}, {"text", "Which colour?"}, {"id", uid(10)}})
                .error(),
            api_error(409, "That request ID is already in use."));
  // The exchange itself cannot be the origin of a further consultation.
  EXPECT_EQ(start_consultation(*service_, uid(10), {{"agentId", bo_}, {"text", "x"}}).error().status, 403);
}

TEST_F(ConsultTest, Refusals) {
  // Each body breaks one rule, apart from the empty object, which lacks both fields and shows that
  // the question is reported before the agent. The long text is 65,537 characters, one over 64 KiB
  // (65,536).
  struct Case {
    Json body;
    ApiError error;
  } cases[] = {
      {Json::object(), api_error(400, "Write the question for the agent, up to 64 KiB.")},
      {{{"agentId", bo_}, {"text", "q"}, {"more", 1}}, api_error(400, "Provide the agent to consult and the question.")},
      {{{"agentId", bo_}, {"text", std::string(65'537, 'q')}}, api_error(400, "Write the question for the agent, up to 64 KiB.")},
      {{{"agentId", "00000000-0000-4000-8000-0000000001F6"}, {"text", "q"}}, api_error(404, "Agent not found in your account.")},
      {{{"agentId", bo_}, {"text", "q"}, {"id", "ABC"}}, api_error(400, "Provide a unique request ID.")},
      {{{"agentId", ada_}, {"text", "q"}}, api_error(400, "An agent cannot consult itself.")},
  };
  for (const auto& c : cases) EXPECT_EQ(consult(c.body).error(), c.error) << c.body.dump().substr(0, 80);
  auto unbound = make_conversation(3);
  EXPECT_EQ(start_consultation(*service_, unbound, {{"agentId", bo_}, {"text", "q"}}).error(),
            api_error(409, "Start this conversation with an agent before it consults another."));
  // Counted after every refusal, so a check that came too late and left an exchange behind would
  // show here.
  EXPECT_EQ(count("SELECT count(*) FROM chat_conversations WHERE kind='exchange'"), 0);
}

TEST_F(ConsultTest, HourlyLimitAndBlockedRecipient) {
  // Ten rows stamped with the current time fill the hourly allowance, so the next request is the
  // eleventh. The index keeps the ids distinct (k0 and e0 up to k9 and e9).
  for (int i = 0; i < 10; ++i) {
    exec(fmt::format("INSERT INTO chat_consultations VALUES('k{0}', 'me', '{1}', 'e{0}', 's', 'r', 't', 'n', 0, '{2}')",
                     i, origin_, now_timestamp()));
  }
  EXPECT_EQ(consult({{"agentId", bo_}, {"text", "q"}}).error(),
            api_error(429, "This conversation has consulted other agents 10 times in the last hour; wait before asking again."));
  exec("DELETE FROM chat_consultations");
  // A blocked recipient is not a failed request: the consultation is made and answered, and the
  // block shows in the turn's state and in the last activity entry.
  work_->blocked_agent = bo_;
  auto answer = consult({{"agentId", bo_}, {"text", "q"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["turn"]["state"], "blocked");
  EXPECT_EQ(agents_->activity.back().second["status"], "blocked");
}

TEST_F(ConsultTest, FollowingUpAnExchange) {
  auto consulted = consult({{"agentId", bo_}, {"text", "q"}, {"id", uid(10)}});
  ASSERT_TRUE(consulted);
  // A follow-up on the read-only exchange opens a writable conversation linked to it, with a title
  // built from the agent's name when none is given.
  auto follow = start_follow_up(*service_, uid(10), {{"agentId", bo_}, {"id", uid(20)}});
  ASSERT_TRUE(follow) << follow.error().message;
  EXPECT_EQ((*follow)["title"], "Follow-up with Bo");
  EXPECT_EQ((*follow)["linkedId"], uid(10));
  EXPECT_EQ((*follow)["readOnly"], false);
  auto again = start_follow_up(*service_, uid(10), {{"agentId", bo_}, {"id", uid(20)}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["id"], uid(20));
  // The origin is an ordinary conversation that the person can already write in, so there is
  // nothing to follow up.
  EXPECT_EQ(start_follow_up(*service_, origin_, {{"agentId", bo_}, {"id", uid(21)}}).error(),
            api_error(409, "You are already in this conversation. Send a message here."));
  // An explicit null title is refused, whereas a title left out gets the default.
  EXPECT_EQ(start_follow_up(*service_, uid(10), {{"agentId", bo_}, {"id", uid(22)}, {"title", nullptr}}).error(),
            api_error(400, "Use a conversation title between 1 and 200 characters."));
  EXPECT_EQ(start_follow_up(*service_, uid(10), {{"agentId", bo_}}).error(),
            api_error(400, "Provide a unique conversation request ID."));
  EXPECT_EQ(start_follow_up(*service_, uid(10), {{"agentId", bo_}, {"x", 1}}).error().status, 400);
  auto titled = start_follow_up(*service_, uid(10), {{"agentId", ada_}, {"id", uid(23)}, {"title", "  Next  "}});
  ASSERT_TRUE(titled);
  EXPECT_EQ((*titled)["title"], "Next");
}

}  // namespace
}  // namespace elvast::chat
