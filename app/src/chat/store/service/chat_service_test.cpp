/*
 * Checks opening the chat service, its cached Claude Code lookup, the provider check, the two
 * runner wake-ups and the JSON of a message. Most tests change one condition at a time on the
 * fixture's fakes and manual clock, then read a counter, an answer or a stored row. The steps
 * within a test build on each other, because cached lookups, stored turns and runner counts carry
 * over from one step to the next.
 */
#include "chat/store/service/chat_service.h"

#include <fstream>

#include "chat/store/service/chat_service_fakes.h"
#include "core/agent_folders.h"
#include "chat/store/service/message_json.h"
#include "chat/store/tables/chat_turn.h"

namespace elvast::chat {
namespace {

TEST_F(ChatServiceTest, ChatAsAPlainFileFailsWithFilesError) {
  TempFolder other;
  // A file takes the path where the chat folder has to be. The Memory store passed in is the
  // fixture's working one, so the folder alone causes the 503.
  std::ofstream(other.path() / "chat") << "x";
  auto opened = open_chat_service(other.path(), chat_.memory, "me", {});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().status, 503);
  EXPECT_TRUE(opened.error().message.starts_with("Memory on this computer could not reach its files ("));
}

TEST_F(ChatServiceTest, ClaudeLookupIsReusedForAMinute) {
  int lookups = 0;
  service_->find_program = [&](std::string_view name) {
    ++lookups;
    EXPECT_EQ(name, "claude");
    return std::optional<std::filesystem::path>("/bin/claude");
  };
  EXPECT_TRUE(find_claude_code(*service_));
  // At 59 seconds the answer is still reused. One more second makes it exactly 60, which already
  // counts as old.
  clock_.advance(std::chrono::seconds(59));
  EXPECT_TRUE(find_claude_code(*service_));
  EXPECT_EQ(lookups, 1);
  clock_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(find_claude_code(*service_));
  EXPECT_EQ(lookups, 2);
}

// The Claude Code found a moment ago is run outside any wall (the model
// check): once a grant takes in its folder, an agent may have replaced it,
// and it is looked up anew instead of reused.
TEST_F(ChatServiceTest, ClaudeLookupIsNotReusedOnceItsFolderIsAnAgents) {
  TempFolder tools;
  int lookups = 0;
  service_->find_program = [&](std::string_view) {
    ++lookups;
    return std::optional<std::filesystem::path>(tools.path() / "bin" / "claude");
  };
  EXPECT_TRUE(find_claude_code(*service_));
  // The granted folder is two levels above the program, so a grant on a parent folder counts too.
  // Only one second passes, so age cannot explain the second lookup.
  AgentFolderSource grants([&] { return std::vector<std::filesystem::path>{tools.path()}; });
  clock_.advance(std::chrono::seconds(1));
  find_claude_code(*service_);
  EXPECT_EQ(lookups, 2);
}

TEST_F(ChatServiceTest, ProviderNeedsDeliveryAndClaudeOrSignedInChatgpt) {
  // Delivery is present, but no program is found and the ChatGPT status is an error.
  EXPECT_FALSE(provider_available(*service_));
  chatgpt_->status = Json{{"signedIn", true}};
  EXPECT_TRUE(provider_available(*service_));
  chatgpt_->status = Json{{"signedIn", false}};
  claude_ = "/bin/claude";
  // The first check has already stored that no program was found. Without passing the 60 seconds,
  // that answer would be reused and the new path not seen.
  clock_.advance(std::chrono::seconds(61));
  EXPECT_TRUE(provider_available(*service_));
  // The program is still set, so the missing delivery alone makes the answer false.
  open_service(false);
  EXPECT_FALSE(provider_available(*service_));
}

TEST_F(ChatServiceTest, WakingForTurnsInterruptsOrphansAndStartsRunnerOnlyWhenNeeded) {
  auto id = make_conversation(1);
  // The fake runner is not alive by default, so this running turn has lost its runner and the wake
  // has to interrupt it.
  add_turn("run", id, "running");
  wake_runner_for_turns(*service_);
  EXPECT_EQ(find_turn_locked(chat_, "run").value().state, "interrupted");
  EXPECT_EQ(delivery_->runner_starts, 0);  // nothing queued
  // This turn stays queued to the end, since the fake runner takes no work. Each later wake
  // therefore differs only in liveness or the automatic start setting.
  add_turn("q", id, "queued");
  delivery_->runner = {true, 5};
  wake_runner_for_turns(*service_);
  EXPECT_EQ(delivery_->runner_starts, 0);  // alive
  delivery_->runner = {};
  service_->auto_start_runner = false;
  wake_runner_for_turns(*service_);
  EXPECT_EQ(delivery_->runner_starts, 0);
  service_->auto_start_runner = true;
  wake_runner_for_turns(*service_);
  EXPECT_EQ(delivery_->runner_starts, 1);
}

TEST_F(ChatServiceTest, WakingForJobsSkipsGoneJobsAndStopsAtTheFirstQueued) {
  auto id = make_conversation(1);
  // No delivery job is stored for "gone", so its lookup gives 404. The wake has to go on past it
  // to reach j2.
  exec(fmt::format("INSERT INTO chat_jobs(request_id, account_id, conversation_id, job_id, project_id, turn_id, "
                   "created_at) VALUES('r1', 'me', '{0}', 'gone', 'p', 't', '1'), ('r2', 'me', '{0}', 'j2', 'p', 't', '2')",
                   id));
  delivery_->jobs["j2"] = DeliveryJob{.id = "j2", .project_id = "p", .state = "released"};
  wake_runner_for_jobs(*service_, id);
  EXPECT_EQ(delivery_->runner_starts, 0);
  delivery_->jobs["j2"].state = "queued";
  // The job is now queued, so only the live runner holds the start back.
  delivery_->runner = {true, 1};
  wake_runner_for_jobs(*service_, id);
  EXPECT_EQ(delivery_->runner_starts, 0);
  delivery_->runner = {};
  wake_runner_for_jobs(*service_, id);
  EXPECT_EQ(delivery_->runner_starts, 1);
}

TEST_F(ChatServiceTest, MessageJsonSplitsReferencesByType) {
  auto id = make_conversation(1);
  auto first = add_message(id, "person", "me", "a <b>", 10);
  // Holds one reference of each of the three types that get their own list, then an object without
  // a type and a bare number. The last two have to stay in the references, in their order.
  ChatMessage m{.id = "m", .conversation_id = id, .participant_id = "p", .sequence = 3, .body = "x",
                .refs = Json::array({{{"type", "delivery-job"}, {"jobId", "j"}},
                                     {{"type", "consultation"}},
                                     {{"type", "corvana-result"}},
                                     {{"id", "r"}, {"title", "T"}},
                                     7}),
                .created_at = "t", .reply_to = first, .turn_id = std::nullopt};
  Json shown = memory().read([&](DbConnection& c) { return message_json(c, m, true); });
  EXPECT_EQ(shown["jobs"].size(), 1u);
  EXPECT_EQ(shown["consultations"].size(), 1u);
  EXPECT_EQ(shown["results"].size(), 1u);
  EXPECT_EQ(shown["references"], Json::array({{{"id", "r"}, {"title", "T"}}, 7}));
  // The excerpt keeps the body's raw characters, so "a <b>" is not escaped here.
  EXPECT_EQ(shown["reply"], Json({{"id", first}, {"excerpt", "a <b>"}, {"kind", "person"}, {"label", "Person"}}));
  EXPECT_EQ(shown["html"], "<p>x</p>\n");
  // A reply to a message that does not exist keeps its id, with an empty excerpt and a null kind
  // and label. The last argument is now false, which leaves the html member out altogether.
  m.reply_to = "gone";
  shown = memory().read([&](DbConnection& c) { return message_json(c, m, false); });
  EXPECT_EQ(shown["reply"], Json({{"id", "gone"}, {"excerpt", ""}, {"kind", nullptr}, {"label", nullptr}}));
  EXPECT_FALSE(shown.contains("html"));
}

}  // namespace
}  // namespace elvast::chat
