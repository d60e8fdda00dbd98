/*
 * Checks the summary's fields and the activity rules against a test store with fake agents and a
 * fake delivery service. Most tests build rows, ask for a summary, then change a row or a fake and
 * ask again; this works because the summary helper reads names and conversation anew on each call.
 * The slot test needs no store and feeds offers straight to activity_json.
 */
#include "chat/store/service/conversation_summary.h"

#include "chat/store/service/chat_service_fakes.h"
#include "chat/store/service/conversation_activity.h"

namespace elvast::chat {
namespace {

class SummaryTest : public ChatServiceTest {
 protected:
  Json summary(std::string_view id) {
    // Listed before the read begins, in the order the summary header asks of its callers.
    auto names = agent_names_by_id(agents_.get());
    auto built = memory().read([&](DbConnection& c) -> std::expected<Json, ApiError> {
      auto conversation = TRY(find_conversation(c, "me", id));
      return conversation_summary(*service_, c, conversation, names);
    });
    // The streamed part is evaluated only when the check fails, so error() is not called on a
    // result that holds a value. The null Json returned below then lets the test run on.
    EXPECT_TRUE(built) << built.error().message;
    return built.value_or(Json());
  }
};

TEST_F(SummaryTest, EmptyConversationHasNoPreviewNorUnreadAndIsIdle) {
  auto id = make_conversation(1, "Plans");
  Json s = summary(id);
  EXPECT_EQ(s["title"], "Plans");
  EXPECT_EQ(s["preview"], "");
  EXPECT_EQ(s["unread"], 0);
  EXPECT_EQ(s["pinned"], false);
  EXPECT_EQ(s["readOnly"], false);
  EXPECT_FALSE(s.contains("model"));
  EXPECT_FALSE(s.contains("agentId"));
  EXPECT_EQ(s["activity"]["state"], "idle");
  // The person is listed before any message exists, and without an id key. Object comparison
  // ignores the order in which the keys are written here.
  EXPECT_EQ(s["members"], Json::array({{{"kind", "person"}, {"name", "You"}, {"label", "Person"}, {"actorId", "me"}}}));
}

TEST_F(SummaryTest, UnreadCountsOthersAfterTheMarkAndPreviewSquashes) {
  auto id = make_conversation(1);
  add_message(id, "person", "me", "mine", 10);
  add_message(id, "agent", "a1", "first", 11);
  add_message(id, "person", "someone-else", "theirs", 12);
  // The agent's message and the other person's count; the account's own does not.
  EXPECT_EQ(summary(id)["unread"], 2);
  // The read mark is copied from the stored row of the second message, so the test does not depend
  // on how sequences are numbered.
  exec(fmt::format("INSERT INTO chat_views(account_id, conversation_id, pinned, read_sequence) "
                   "SELECT 'me', '{0}', 1, sequence FROM chat_messages WHERE id='{1}'",
                   id, uid(11)));
  add_message(id, "agent", "a1", std::string("  two\n\n\twords ") + std::string(200, 'x'), 13);
  Json s = summary(id);
  // Again two, but a different pair: the other person's message and the new one, both after the
  // mark.
  EXPECT_EQ(s["unread"], 2);
  EXPECT_EQ(s["pinned"], true);
  // "two words " takes 10 characters, and 130 more make the 140 of kPreviewChars.
  EXPECT_EQ(s["preview"], "two words " + std::string(130, 'x'));
}

TEST_F(SummaryTest, MembersListTheBoundAgentOnceAndLastWhenSilent) {
  agents_->add("a1", "Ada");
  auto id = make_conversation(1);
  exec(fmt::format("INSERT INTO chat_agents VALUES('{}', 'a1')", id));
  Json s = summary(id);
  EXPECT_EQ(s["agentId"], "a1");
  // The agent has written nothing yet, so this entry comes from the binding alone. The parentheses
  // around the Json keep its commas from splitting the macro's arguments.
  EXPECT_EQ(s["members"].back(), (Json{{"kind", "agent"}, {"name", "Ada"}, {"label", "Agent"}, {"actorId", "a1"}}));
  add_message(id, "agent", "a1", "hi", 10);
  add_message(id, "agent", "unknown", "hi", 11);
  s = summary(id);
  // The person, Ada and the unknown agent: once Ada has written, the binding adds no second entry
  // for her.
  ASSERT_EQ(s["members"].size(), 3u);
  EXPECT_EQ(s["members"][1]["name"], "Ada");
  EXPECT_EQ(s["members"][2]["name"], "Agent");
  // A failing list costs the names, not the summary.
  agents_->list_fails = true;
  EXPECT_EQ(summary(id)["members"][1]["name"], "Agent");
}

TEST_F(SummaryTest, SettingsGiveModelAndProjectAndLinksGiveTitles) {
  auto origin = make_conversation(1, "Origin");
  auto id = make_conversation(2);
  // The doubled braces are fmt escapes for literal ones; the plain string in the last update of
  // this test needs none.
  exec(fmt::format("UPDATE chat_conversations SET settings='{{\"provider\":\"chatgpt\",\"projectId\":\"p1\"}}', "
                   "linked_id='{}', origin_id='{}' WHERE id='{}'",
                   uid(99), origin, id));
  delivery_->projects["p1"] = {{"name", "Shop"}};
  Json s = summary(id);
  EXPECT_EQ(s["model"], (Json{{"chosen", nullptr}, {"effort", nullptr}, {"provider", "chatgpt"}}));
  EXPECT_EQ(s["projectId"], "p1");
  EXPECT_EQ(s["projectName"], "Shop");
  // No conversation has this id, so the id is shown while its title is null.
  EXPECT_EQ(s["linkedId"], uid(99));
  EXPECT_EQ(s["linkedTitle"], nullptr);
  EXPECT_EQ(s["originTitle"], "Origin");
  // With the project gone its id would still be written; only the name becomes null.
  delivery_->projects.clear();
  EXPECT_EQ(summary(id)["projectName"], nullptr);
  exec("UPDATE chat_conversations SET settings='{\"projectId\":\"\"}'");
  EXPECT_FALSE(summary(id).contains("projectId"));
}

// The cases cover, in order: rank over a later time, rank over an earlier time, time within one
// rank, equal and unreadable times, a readable time replacing an unreadable one, active over a
// later finished state, and time alone between two states of rank 0.
TEST(ActivitySlots, ActiveRanksThenTimesDecide) {
  struct Offer {
    const char* state;
    const char* at;
  };
  struct Case {
    std::vector<Offer> offers;
    const char* shown_state;
    const char* shown_at;
  } cases[] = {
      {{{"waiting", "2026-01-01T00:00:00.000Z"}, {"working", "2026-01-02T00:00:00.000Z"}}, "waiting", "2026-01-01T00:00:00.000Z"},
      {{{"working", "2026-01-01T00:00:00.000Z"}, {"waiting", "2025-01-01T00:00:00.000Z"}}, "waiting", "2025-01-01T00:00:00.000Z"},
      {{{"working", "2026-01-01T00:00:00.000Z"}, {"working", "2026-01-02T00:00:00.000Z"}}, "working", "2026-01-02T00:00:00.000Z"},
      {{{"working", "2026-01-01T00:00:00.000Z"}, {"working", "2026-01-01T00:00:00.000Z"}, {"working", "bad"}}, "working", "2026-01-01T00:00:00.000Z"},
      {{{"working", "bad"}, {"working", "2020-01-01T00:00:00.000Z"}}, "working", "2020-01-01T00:00:00.000Z"},
      {{{"thinking", "2020-01-01T00:00:00.000Z"}, {"done", "2026-01-01T00:00:00.000Z"}}, "thinking", "2020-01-01T00:00:00.000Z"},
      {{{"done", "2020-01-01T00:00:00.000Z"}, {"failed", "2026-01-01T00:00:00.000Z"}}, "failed", "2026-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    ActivitySlots slots;
    for (const auto& o : c.offers) activity_json(slots, o.state, "", o.at, std::nullopt, std::nullopt);
    Json shown = chosen_activity(slots);
    EXPECT_EQ(shown["state"], c.shown_state);
    EXPECT_EQ(shown["at"], c.shown_at);
  }
  // With nothing offered, both slots are empty and the idle entry is the answer.
  EXPECT_EQ(chosen_activity({})["state"], "idle");
}

TEST_F(SummaryTest, ActivityShowsLiveTurnsAndJobs) {
  auto id = make_conversation(1);
  add_turn("t", id, "running");
  EXPECT_EQ(summary(id)["activity"]["state"], "thinking");
  // The link row is what leads from the conversation to the job; the fake job alone would not be
  // found.
  exec(fmt::format("INSERT INTO chat_jobs(request_id, account_id, conversation_id, job_id, project_id, turn_id, "
                   "created_at) VALUES('r', 'me', '{}', 'j', 'p', 't', 'x')",
                   id));
  delivery_->jobs["j"] = DeliveryJob{.id = "j", .project_id = "p", .state = "waiting-input", .message = "Question",
                                     .updated_at = "2026-01-01T00:00:00.000Z"};
  Json activity = summary(id)["activity"];
  // The turn is still running, so thinking at rank 1 and waiting at rank 3 meet in the active
  // slot.
  EXPECT_EQ(activity["state"], "waiting");
  EXPECT_EQ(activity["jobId"], "j");
}

TEST_F(SummaryTest, ActivityTellsAnAnswerJustGivenFromAnOldOne) {
  auto id = make_conversation(1);
  add_turn("t", id, "replied");
  exec(fmt::format("UPDATE chat_turns SET ended_at='{}'", now_timestamp()));
  Json done = summary(id)["activity"];
  EXPECT_EQ(done["state"], "done");
  EXPECT_EQ(done["detail"], "Replied");
  EXPECT_EQ(done["turnId"], "t");
  // 180000 ms is three minutes, past the two-minute limit, so the same reply turns from done to
  // idle.
  exec(fmt::format("UPDATE chat_turns SET ended_at='{}'", format_timestamp(system_now_ms() - 180'000)));
  EXPECT_EQ(summary(id)["activity"]["state"], "idle");
  EXPECT_EQ(summary(id)["activity"]["detail"], "Replied");

  exec(fmt::format("INSERT INTO chat_jobs(request_id, account_id, conversation_id, job_id, project_id, turn_id, "
                   "created_at) VALUES('r', 'me', '{}', 'j', 'p', 't', 'x')",
                   id));
  delivery_->jobs["j"] = DeliveryJob{.id = "j", .project_id = "p", .state = "queued", .updated_at = now_timestamp()};
  // The queued job is blocked here because the fake runner is not alive. Blocked and idle share
  // the latest slot, where the job's fresh time beats the reply from three minutes ago.
  EXPECT_EQ(summary(id)["activity"]["detail"], "The runner is not going; nothing is running for this job");
  delivery_->jobs["j"].state = "waiting-input";
  delivery_->jobs["j"].pending = Json::array({1, 2});
  EXPECT_EQ(summary(id)["activity"]["detail"], "Needs your answer: 2 requests");
  add_turn("t2", id, "queued");
  EXPECT_EQ(summary(id)["activity"]["state"], "waiting");  // outranks the queued turn's thinking
}

}  // namespace
}  // namespace elvast::chat
