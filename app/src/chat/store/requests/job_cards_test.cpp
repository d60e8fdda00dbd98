/*
 * Checks how a conversation's linked jobs are shown and how their ends are announced, against a
 * real chat store and a delivery service the fixture controls. Each test begins with one recorded
 * turn linked to job "j" and an announced start, then changes the delivery maps or the stored rows
 * and calls the code under test again. Repeated calls matter most here: they show what is posted
 * or started once and what is tried again.
 */
#include "chat/store/requests/job_cards.h"

#include "chat/store/requests/request_test_fixture.h"
#include "chat/store/tables/chat_turn.h"

namespace elvast::chat {
namespace {

class JobCardsTest : public ChatRequestTest {
 protected:
  // The link row names start message 's' before any message has that id; the message added next is
  // then renamed to it. The turn's manifest holds a model that is text, not an object, which the
  // card test relies on.
  void SetUp() override {
    ChatRequestTest::SetUp();
    conversation_ = make_conversation(1);
    add_turn("t", conversation_, "recorded", R"({"delegation":{"by":"Ada"},"model":"text"})", "job");
    exec(fmt::format("INSERT INTO chat_jobs(request_id, account_id, conversation_id, job_id, project_id, agent_id, "
                     "turn_id, start_message_id, created_at) VALUES('r', 'me', '{}', 'j', 'p', '{}', 't', 's', 'x')",
                     conversation_, ada_));
    add_message(conversation_, "agent", ada_, "Starting.", 0);
    exec(fmt::format("UPDATE chat_messages SET id='s' WHERE id='{}'", uid(0)));
  }
  // Overwrites the whole record, so an end time or release set through an earlier call is gone.
  // The returned reference lets a test set those fields afterwards.
  DeliveryJob& job(std::string state) {
    auto& j = delivery_->jobs["j"];
    j = DeliveryJob{.id = "j", .project_id = "p", .kind = "web", .name = "Shop", .state = state, .message = "Done?"};
    return j;
  }
  std::vector<std::string> outcome_bodies() {
    return memory().read([&](DbConnection& c) {
      return query_text_column(c, "SELECT body FROM chat_messages WHERE turn_id='t' ORDER BY sequence").value();
    });
  }
  Json cards() {
    auto names = agent_names_by_id(agents_.get());
    return memory().read([&](DbConnection& c) { return conversation_job_json(*service_, c, conversation_, names); }).value();
  }
  std::string conversation_;
};

TEST_F(JobCardsTest, OutcomeIsPostedOncePerEnd) {
  // An end time alone announces nothing while the state is still running.
  job("running").ended_at = "e1";
  ASSERT_TRUE(post_job_outcome(*service_, conversation_));
  EXPECT_TRUE(outcome_bodies().empty());
  job("canceled").ended_at = "e1";
  ASSERT_TRUE(post_job_outcome(*service_, conversation_));
  // The second call sees the same end, so one message must remain.
  ASSERT_TRUE(post_job_outcome(*service_, conversation_));
  EXPECT_EQ(outcome_bodies(), std::vector<std::string>{"The work ended (canceled): Done?"});
  // The link row remembers the announced end time and its message.
  EXPECT_EQ(count("SELECT count(*) FROM chat_jobs WHERE end_at='e1' AND end_message_id IS NOT NULL"), 1);
  job("failed").ended_at = "e2";  // resumed and ended again
  ASSERT_TRUE(post_job_outcome(*service_, conversation_));
  EXPECT_EQ(outcome_bodies().size(), 2u);
  // Four calls posted two messages but refreshed the notes three times, so refreshes do not follow
  // posts one to one.
  EXPECT_EQ(delivery_->notes_refreshed.size(), 3u);
}

TEST_F(JobCardsTest, ReleasedSentencesNameTheReleaseAndItsBases) {
  delivery_->releases["rel"] = {{"id", "rel"}, {"name", "Shop 2"}, {"createdAt", "c"}};
  delivery_->releases["b1"] = {{"name", "A"}};
  delivery_->releases["b2"] = {{"name", "B"}};
  // A base without a known name drops out of the sentence, as "nameless" does. An unknown release
  // falls back to the job's name, and a job without either is called "Release".
  struct Case {
    std::optional<std::string> release;
    std::vector<std::string> bases;
    std::optional<std::string> name;
    std::string sentence;
  } cases[] = {
      {"rel", {}, "Shop", "Release “Shop 2” is ready. Open it from here any time."},
      {"rel", {"b1", "b2"}, "Shop", "Release “Shop 2” is ready: a variation of “A”, “B”. Both stay available here."},
      {"rel", {"nameless"}, "Shop", "Release “Shop 2” is ready. Open it from here any time."},
      {"gone", {}, "Shop", "Release “Shop” is ready. Open it from here any time."},
      {std::nullopt, {}, std::nullopt, "Release “Release” is ready. Open it from here any time."},
  };
  for (const auto& c : cases) {
    DeliveryJob released{.id = "j", .project_id = "p", .kind = "web", .name = c.name, .bases = c.bases,
                         .state = "released", .release_id = c.release};
    auto outcome = compose_job_outcome(*service_, "p", released);
    EXPECT_EQ(outcome.sentence, c.sentence);
    EXPECT_EQ(outcome.reference["type"], "delivery-job");
    // A job without a release must still carry the key, holding an empty string.
    EXPECT_EQ(outcome.reference["releaseId"], c.release.value_or(""));
    EXPECT_FALSE(outcome.reference.contains("blocker"));
  }
}

TEST_F(JobCardsTest, MissingStartIsRetriedAndAFailedStartFailsTheTurn) {
  // With the start message renamed, the link's 's' matches no message, which is how a start that
  // was never announced looks.
  exec("UPDATE chat_messages SET id='other' WHERE id='s'");
  work_->start_failure = api_error(409, "No room for the job.");
  ASSERT_TRUE(post_job_outcome(*service_, conversation_));
  EXPECT_EQ(work_->started, std::vector<std::string>{"j"});
  auto turn = find_turn_locked(chat_, "t").value();
  EXPECT_EQ(turn.state, "failed");
  EXPECT_EQ(turn.message, "No room for the job.");
  ASSERT_TRUE(post_job_outcome(*service_, conversation_));
  EXPECT_EQ(work_->started.size(), 1u);  // not tried again
}

TEST_F(JobCardsTest, AStartThatCannotBeMadeYetLeavesTheTurnRecorded) {
  exec("UPDATE chat_messages SET id='other' WHERE id='s'");
  // Unlike the 409 above, a 503 is a passing condition and must not fail the turn.
  work_->start_failure = api_error(503, "Delivery is not open.");
  ASSERT_TRUE(post_job_outcome(*service_, conversation_));
  EXPECT_EQ(find_turn_locked(chat_, "t").value().state, "recorded");
  // Without turn work no start can be attempted, yet the call still succeeds.
  service_->turn_work.reset();
  ASSERT_TRUE(post_job_outcome(*service_, conversation_));
  EXPECT_EQ(find_turn_locked(chat_, "t").value().state, "recorded");
  service_->turn_work = work_;
  work_->start_failure.reset();
  ASSERT_TRUE(post_job_outcome(*service_, conversation_));
  // The two starts are the 503 and the last call; the call without turn work adds none.
  EXPECT_EQ(work_->started.size(), 2u);  // tried again on every view until it starts
}

TEST_F(JobCardsTest, CardsJoinTheLinkTurnJobAndRelease) {
  Json bare = cards();
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0]["agentName"], "Ada");
  EXPECT_EQ(bare[0]["delegation"], (Json{{"by", "Ada"}}));
  EXPECT_FALSE(bare[0].contains("model"));  // not an object
  // Delivery does not know the job yet, so the card is built from the link and its turn alone.
  EXPECT_FALSE(bare[0].contains("job"));
  auto& j = job("released");
  j.release_id = "rel";
  j.bases = {"b1"};
  delivery_->releases["rel"] = {{"id", "rel"}, {"name", "Shop 2"}, {"createdAt", "c"}, {"parentReleaseIds", {"b1"}}};
  // Two decisions name a person, one has a number for data and counts as "other", and the note is
  // not a decision: hence person 2, other 1.
  delivery_->events["j"] = {{{"kind", "permission-decision"}, {"data", {{"by", "person"}}}},
                            {{"kind", "permission-decision"}, {"data", 3}},
                            {{"kind", "permission-decision"}, {"data", {{"by", "person"}}}},
                            {{"kind", "note"}}};
  Json card = cards()[0];
  EXPECT_EQ(card["decisions"], (Json{{"person", 2}, {"other", 1}}));
  EXPECT_EQ(card["projectName"], nullptr);
  // A base whose release is unknown keeps its id with a null name, whereas the outcome sentence
  // leaves it out.
  EXPECT_EQ(card["bases"], (Json::array({{{"id", "b1"}, {"name", nullptr}}})));
  EXPECT_EQ(card["release"], (Json{{"id", "rel"}, {"name", "Shop 2"}, {"createdAt", "c"},
                                   {"parentReleaseIds", {"b1"}}, {"projectId", "p"}}));
}

}  // namespace
}  // namespace elvast::chat
