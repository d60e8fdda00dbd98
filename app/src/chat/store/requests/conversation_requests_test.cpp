/*
 * Exercises creation, renaming and deletion against the fixture's service, and inspects the tables
 * directly where a return value would not show the effect. The deletion test is one long sequence:
 * it sets up one obstacle at a time, checks the refusal, then clears it before the next. Its steps
 * therefore depend on the state left by the earlier ones and cannot be reordered freely.
 */
#include "chat/store/requests/conversation_requests.h"

#include "chat/store/requests/posting.h"
#include "chat/store/requests/request_test_fixture.h"

namespace elvast::chat {
namespace {

// Adds a shortcut for creations that are expected to succeed.
class ConversationRequestTest : public ChatRequestTest {
 protected:
  Json create(Json body) {
    // A failed creation is reported with its message, yet the test goes on with a null value in
    // place of the summary.
    auto made = create_conversation(*service_, body);
    EXPECT_TRUE(made) << made.error().message;
    return made.value_or(Json());
  }
};

// Covers both sides of a repeated id: the same title returns the first conversation, while another
// title or another owner is a conflict.
TEST_F(ConversationRequestTest, CreationIsRepeatSafeAndRecordsAgentActivity) {
  Json body = {{"id", uid(1)}, {"title", "  Plans "}, {"agentId", ada_}};
  Json first = create(body);
  // The title is trimmed before it is stored, and the repeat below sends the untrimmed text again,
  // so the match must be made on the trimmed form.
  EXPECT_EQ(first["title"], "Plans");
  EXPECT_EQ(first["agentId"], ada_);
  Json second = create(body);
  EXPECT_EQ(second["revision"], first["revision"]);
  EXPECT_EQ(count("SELECT count(*) FROM chat_conversations"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM chat_participants WHERE kind='person' AND actor_id='me'"), 1);
  // Two entries for one conversation: the repeat records activity as well, although it inserts
  // nothing.
  ASSERT_EQ(agents_->activity.size(), 2u);
  EXPECT_EQ(agents_->activity[0].second, (Json{{"kind", "conversation.created"}, {"conversationId", uid(1)}}));

  body["title"] = "Other";
  EXPECT_EQ(create_conversation(*service_, body).error(), api_error(409, "That conversation request ID is already in use."));
  // The title matches here, so the 409 can come only from the id belonging to another account.
  make_conversation(2, "Theirs", "someone");
  EXPECT_EQ(create_conversation(*service_, {{"id", uid(2)}, {"title", "Theirs"}}).error().status, 409);
}

// Each body breaks one rule, and the whole error is compared, so the order of the checks matters:
// an empty object gets the id error, not the title error. The id ending in a capital A shows that
// upper-case digits are refused.
TEST_F(ConversationRequestTest, CreationRefusals) {
  struct Case {
    Json body;
    ApiError error;
  } cases[] = {
      {Json::object(), api_error(400, "Provide a unique conversation request ID.")},
      {Json::array(), api_error(400, "Provide only the supported conversation fields.")},
      {{{"id", uid(1)}, {"title", "T"}, {"extra", 1}}, api_error(400, "Provide only the supported conversation fields.")},
      {{{"id", "00000000-0000-4000-8000-00000000000A"}, {"title", "T"}}, api_error(400, "Provide a unique conversation request ID.")},
      {{{"id", uid(1)}}, api_error(400, "Use a conversation title between 1 and 200 characters.")},
      {{{"id", uid(1)}, {"title", "T"}, {"agentId", "00000000-0000-4000-8000-0000000001F5"}}, api_error(404, "Agent not found in your account.")},
      {{{"id", uid(1)}, {"title", "T"}, {"agentId", ""}}, api_error(404, "Agent not found in your account.")},
      {{{"id", uid(1)}, {"title", "T"}, {"agentId", uid(999)}}, api_error(404, "Agent not found in this local profile.")},
  };
  for (const auto& c : cases) EXPECT_EQ(create_conversation(*service_, c.body).error(), c.error) << c.body.dump();
  // None of the refusals may leave a conversation behind, including the unknown agent, which is
  // found out last.
  EXPECT_EQ(count("SELECT count(*) FROM chat_conversations"), 0);
  // A null agentId is accepted, and the summary then omits the member instead of carrying a null.
  Json without_agent = create({{"id", uid(3)}, {"title", "T"}, {"agentId", nullptr}});
  EXPECT_FALSE(without_agent.contains("agentId"));
}

TEST_F(ConversationRequestTest, RenameNeedsTheCurrentRevision) {
  Json made = create({{"id", uid(1)}, {"title", "Old"}});
  const std::string revision = made["revision"];
  // A missing and an empty revision both give 428; only a non-empty one that differs gives 412.
  EXPECT_EQ(rename_conversation(*service_, uid(1), {{"title", "New"}}, std::nullopt).error().status, 428);
  EXPECT_EQ(rename_conversation(*service_, uid(1), {{"title", "New"}}, "").error().status, 428);
  EXPECT_EQ(rename_conversation(*service_, uid(1), {{"title", "New"}}, "stale").error(),
            api_error(412, "This conversation changed elsewhere. Refresh it before trying again."));
  auto renamed = rename_conversation(*service_, uid(1), {{"title", "New"}}, revision);
  ASSERT_TRUE(renamed);
  EXPECT_EQ((*renamed)["title"], "New");
  EXPECT_NE((*renamed)["revision"], revision);
  // The rename must leave the initial title as it was, since a repeated creation is matched
  // against it.
  EXPECT_EQ(count("SELECT count(*) FROM chat_conversations WHERE initial_title='Old'"), 1);
  // A posted message changes the revision, so the one read before is stale.
  const std::string current = (*renamed)["revision"];
  ASSERT_TRUE(post_message(*service_, uid(1), {{"id", uid(7)}, {"text", "hi"}}));
  EXPECT_EQ(rename_conversation(*service_, uid(1), {{"title", "X"}}, current).error().status, 412);
}

// Follows the obstacles in the order they are checked: active turns first, then linked jobs.
TEST_F(ConversationRequestTest, DeleteWaitsForRepliesConsultationsAndWork) {
  Json made = create({{"id", uid(1)}, {"title", "T"}});
  // Reads the stored revision at each call, so a refusal comes from the obstacle under test and
  // not from a stale revision.
  auto revision = [&] { return memory().read([&](DbConnection& c) { return find_conversation(c, "me", uid(1)); })->revision; };
  add_turn("t", uid(1), "queued");
  EXPECT_EQ(delete_conversation(*service_, uid(1), revision()).error(),
            api_error(409, "Stop or finish this conversation's reply or consultation before deleting it."));
  exec("UPDATE chat_turns SET state='replied'");
  // Turn "c" belongs to the second conversation, and turn "t" is already finished. Only the
  // consultation row, whose origin is the first conversation, can cause the refusal.
  auto exchange = make_conversation(2);
  add_turn("c", exchange, "preparing", "{}", "consult");
  exec(fmt::format("INSERT INTO chat_consultations VALUES('k', 'me', '{}', '{}', 's', 'r', 'c', 'n', 0, 'x')", uid(1), exchange));
  EXPECT_EQ(delete_conversation(*service_, uid(1), revision()).error().status, 409);
  exec("UPDATE chat_turns SET state='replied'");

  exec(fmt::format("INSERT INTO chat_jobs(request_id, account_id, conversation_id, job_id, project_id, turn_id, created_at)"
                   " VALUES('r', 'me', '{}', 'j', 'p', 't', 'x')", uid(1)));
  delivery_->jobs["j"] = DeliveryJob{.id = "j", .project_id = "p", .state = "waiting-input"};
  EXPECT_EQ(delete_conversation(*service_, uid(1), revision()).error(),
            api_error(409, "Stop or finish this conversation's work before deleting it."));
  // With the job gone from delivery, the state of turn "t" decides. "recorded" means the work is
  // still awaiting dispatch, so it blocks.
  delivery_->jobs.clear();
  exec("UPDATE chat_turns SET state='recorded' WHERE id='t'");
  EXPECT_EQ(delete_conversation(*service_, uid(1), revision()).error().status, 409);
  exec("UPDATE chat_turns SET state='failed' WHERE id='t'");
  // The job link is still stored, so without delivery its state cannot be checked and the answer
  // is 503, even though the turn has failed.
  open_service(false);
  EXPECT_EQ(delete_conversation(*service_, uid(1), revision()).error(),
            api_error(503, "Open Devices so this conversation's work can be checked before deletion."));
  open_service(true);
  // "released" is not among the blocking states, which leaves the revision as the only thing that
  // can refuse.
  delivery_->jobs["j"] = DeliveryJob{.id = "j", .project_id = "p", .state = "released"};
  EXPECT_EQ(delete_conversation(*service_, uid(1), "old").error().status, 412);
  ASSERT_TRUE(delete_conversation(*service_, uid(1), revision()));
  // The job link must go together with its conversation.
  EXPECT_EQ(count("SELECT count(*) FROM chat_jobs"), 0);
  // The revision is wrong too, but the missing conversation is reported first.
  EXPECT_EQ(delete_conversation(*service_, uid(1), "x").error().status, 404);
}

}  // namespace
}  // namespace elvast::chat
