/*
 * Tests the linking of jobs to conversations against the fixture's database: repeated requests,
 * the binding to one project, the undoing of a failed link and the lookups. Each test starts from
 * one conversation with one turn, and requests differ from each other only in the ids passed to
 * the helper.
 */
#include "chat/store/tables/chat_job.h"

#include "chat/store/tables/chat_test_fixture.h"
#include "chat/store/tables/chat_turn.h"

namespace elvast::chat {
namespace {

class JobLinkTest : public ChatTablesTest {
 protected:
  void SetUp() override {
    ChatTablesTest::SetUp();
    conversation_ = make_conversation(1);
    // The manifest starts with a key of its own, so a test can see that linking keeps what was
    // there.
    add_turn("t", conversation_, "recorded", R"({"keep":1})", "job");
  }
  // The turn is "t" in every request, even for another conversation; an empty conversation means
  // the one from SetUp.
  JobLinkRequest request(std::string request_id, std::string job, std::string project,
                         std::string conversation = "") {
    return {request_id, conversation.empty() ? conversation_ : conversation, project, "t", Json{{"kind", "web"}},
            "Build it", job, "agent-1"};
  }
  std::string conversation_;
};

TEST_F(JobLinkTest, LinkRecordsRequestAndReservesStartMessage) {
  auto link = link_conversation_job(chat_, request("r1", "j1", "p1"));
  ASSERT_TRUE(link) << link.error().message;
  Json shown = chat_job_json(*link);
  EXPECT_EQ(shown.size(), 9u);
  EXPECT_EQ(shown["agentId"], "agent-1");
  // A UUID in its text form has 36 characters: 32 digits and 4 hyphens.
  EXPECT_EQ(shown["startMessageId"].get<std::string>().size(), 36u);
  EXPECT_EQ(shown["endMessageId"], nullptr);
  auto manifest = find_turn_locked(chat_, "t").value().manifest;
  EXPECT_EQ(manifest["keep"], 1);
  EXPECT_EQ(manifest["deliveryRequest"], (Json{{"body", {{"kind", "web"}}}, {"label", "Build it"}}));

  // The job and project differ on purpose: the request id alone finds the stored link, so j1 comes
  // back and no row is added.
  auto again = link_conversation_job(chat_, request("r1", "j9", "p9"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->job_id, "j1");
  EXPECT_EQ(count("SELECT count(*) FROM chat_jobs"), 1);

  auto elsewhere = link_conversation_job(chat_, request("r1", "j1", "p1", make_conversation(2)));
  EXPECT_EQ(elsewhere.error(), api_error(409, "That request ID is already in use."));
}

TEST_F(JobLinkTest, ConversationStaysOnOneProject) {
  ASSERT_TRUE(link_conversation_job(chat_, request("r1", "j1", "A")));
  ASSERT_TRUE(link_conversation_job(chat_, request("r2", "j2", "A")));
  // The binding to A comes from the first link here, as no projectId was put in the settings.
  EXPECT_EQ(link_conversation_job(chat_, request("r3", "j3", "B")).error().status, 409);

  auto named = make_conversation(3);
  // This conversation has no links, so only its settings can refuse B. The doubled braces are
  // fmt's escape for single ones.
  exec(fmt::format("UPDATE chat_conversations SET settings='{{\"projectId\":\"A\"}}' WHERE id='{}'", named));
  EXPECT_EQ(link_conversation_job(chat_, request("r4", "j4", "B", named)).error(),
            api_error(409, "This conversation is bound to a project. Start a new chat for another project."));
  EXPECT_TRUE(check_conversation_project_locked(chat_, named, std::string("A")));
}

TEST_F(JobLinkTest, LinkedJobIdFailsWholeAndLeavesManifest) {
  ASSERT_TRUE(link_conversation_job(chat_, request("r1", "j1", "A")));
  // Clears what the first link recorded, so a deliveryRequest left by the failing second one would
  // show.
  exec("UPDATE chat_turns SET manifest='{}'");
  // The new request id and same project pass the checks, so the failure comes at the insert, after
  // the manifest was written.
  auto twice = link_conversation_job(chat_, request("r2", "j1", "A"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().status, 500);
  EXPECT_EQ(find_turn_locked(chat_, "t").value().manifest, Json::object());
}

TEST_F(JobLinkTest, LookupsByJobAndConversation) {
  ASSERT_TRUE(link_conversation_job(chat_, request("r1", "j1", "A")));
  EXPECT_EQ(find_chat_job_by_job_id(chat_, "j1").value()->request_id, "r1");
  // The outer value() succeeds; it is the optional inside that is empty.
  EXPECT_FALSE(find_chat_job_by_request(chat_, "r2").value());
  auto other = make_conversation(2);
  auto missing = memory().read([&](DbConnection& c) { return find_conversation_job(c, "me", other, "j1"); });
  EXPECT_EQ(missing.error(), api_error(404, "That job is not in this conversation."));
}

}  // namespace
}  // namespace elvast::chat
