/*
 * Runs reviews against a fake ChatGPT and the fixture's store, then checks the stored row, the
 * cursor, the log and the requests the fake received. Most tests arrange the curator, the
 * connection and the evidence, queue and claim a review, run it and read its row back. Evidence
 * has to exist before the review is queued, because the queued row already holds the bounds of
 * what it covers. The last tests cover claims left behind by runners that are gone.
 */
#include "chat/runner/curation_review.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <thread>

#include "chat/chatgpt/fake_chatgpt.h"
#include "chat/runner/chat_runner.h"
#include "chat/store/requests/request_test_fixture.h"
#include "core/json_reader.h"
#include "curation/curation_schedule.h"

namespace elvast::chat {
namespace {

// Starts each test with a curator, Ada, who may write to Memory, and with no ChatGPT context at
// all; a test that needs the connection calls `connect_chatgpt` or `sign_in` first.
class CurationReviewTest : public ChatRequestTest {
 protected:
  // The base class goes first, because the lines after it use its service, data folder and agents.
  void SetUp() override {
    ChatRequestTest::SetUp();
    ASSERT_TRUE(curation::create_curation_tables(memory()));
    context_.service = service_;
    context_.chat_folder = data_.path() / "chat";
    std::filesystem::create_directories(context_.chat_folder);
    agents_->access[ada_] = "write";
    agents_->contexts[ada_].instructions = "Keep the person's Memory tidy.";
  }

  // The profile's ChatGPT connection, at the fake, signed out.
  void connect_chatgpt() {
    auto sealer = Sealer::open(data_.path() / "seal.key");
    context_.chatgpt = std::make_shared<chatgpt::ChatgptContext>(
        chatgpt::ChatgptContext{fake_.services(), *sealer, &system_clock(), chatgpt::unix_now_seconds});
  }

  // The same, with the fake's person signed in.
  void sign_in() {
    connect_chatgpt();
    auto sessions = chatgpt::load_chatgpt_sessions(data_.path(), context_.chatgpt);
    ASSERT_TRUE(sessions);
    ASSERT_EQ(chatgpt::testing::sign_in(fake_, *sessions)["signinState"], "complete");
  }

  // A conversation Ada takes part in, with something the person decided.
  void something_to_review() {
    const std::string conversation = make_conversation(1);
    add_message(conversation, "agent", ada_, "Which colour?", 2);
    add_message(conversation, "person", "me", "We decided on green for the cover.", 3);
  }

  // Goes through the real queue and claim. The claim takes the oldest queued review, so this
  // returns its own only while no other is waiting. `by` is the process id written into the claim.
  curation::CurationRun claimed_review(std::uint32_t by = 4242) {
    auto queued = curation::start_curation_run(memory(), ada_, curation::kManualTrigger, "gpt-fake", std::nullopt);
    EXPECT_TRUE(queued) << queued.error().message;
    auto claimed = claim_review(context_, by);
    EXPECT_TRUE(claimed);
    EXPECT_EQ(claimed->state, "running");
    return *claimed;
  }

  // Reads the row again, as `run` is a copy from the time of the claim and does not follow later
  // changes.
  curation::CurationRun stored(const curation::CurationRun& run) {
    return curation::get_curation_run(memory(), run.id).value();
  }

  // With no cursor row `max` gives NULL and these read -1, which tells "never moved" from a cursor
  // at 0.
  std::int64_t cursor_memory_seq() { return count("SELECT coalesce(max(memory_seq), -1) FROM curation_cursor"); }
  std::int64_t cursor_chat_seq() { return count("SELECT coalesce(max(chat_seq), -1) FROM curation_cursor"); }

  std::string log() {
    std::ifstream in(context_.chat_folder / "runner.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  chatgpt::testing::FakeChatgpt fake_;
  ChatRunnerContext context_;
};

TEST_F(CurationReviewTest, AReviewThatCannotRunFailsWithItsSentenceAndKeepsTheCursor) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;
  };
  // Each arrangement breaks one check and leaves the ones before it passing. The last needs no
  // change, since the connection is made but nobody has signed in.
  const std::vector<Case> cases = {
      {"read-only curator", [&] { agents_->access[ada_] = "read"; },
       "The curator's Canvas does not allow writing to Memory; allow it in Agents to run reviews."},
      {"unreadable Canvas", [&] { agents_->preparation_refusal = api_error(500, "the Canvas is damaged"); },
       "The curator's Canvas could not be read: the Canvas is damaged"},
      {"ChatGPT signed out", [] {}, "ChatGPT is not connected; connect it in Server to run reviews."},
  };
  something_to_review();
  connect_chatgpt();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the case before; otherwise the signed-out case would still stop at the damaged Canvas
    // and never reach the connection check.
    agents_->access[ada_] = "write";
    agents_->preparation_refusal.reset();
    c.arrange();
    const auto run = claimed_review();
    run_curation_review(context_, run, clock_);
    const auto ended = stored(run);
    EXPECT_EQ(ended.state, "failed");
    EXPECT_EQ(ended.message, c.message);
    EXPECT_EQ(ended.outputs, Json::object());
    EXPECT_FALSE(ended.ended_at->empty());
    // Still -1: a failed review does not even create the cursor row.
    EXPECT_EQ(cursor_memory_seq(), -1);
  }
  // None of them asked ChatGPT anything.
  EXPECT_TRUE(fake_.requests("/v1/responses").empty());
  EXPECT_NE(log().find("review "), std::string::npos);
}

// There is no conversation here, so the evidence text is empty. Signing in is still needed,
// because the connection is checked before the evidence is built.
TEST_F(CurationReviewTest, NothingNewEndsDoneAndStillMovesTheCursor) {
  sign_in();
  const auto run = claimed_review();
  run_curation_review(context_, run, clock_);
  const auto ended = stored(run);
  EXPECT_EQ(ended.state, "done");
  EXPECT_EQ(ended.message, "Nothing new to review.");
  EXPECT_EQ(ended.outputs["touched"], Json::array());
  EXPECT_EQ(ended.outputs["feed"], Json::array());
  EXPECT_TRUE(ended.outputs.contains("covered"));
  // The cursor reaches the run's upper bound although the model was never asked.
  EXPECT_EQ(cursor_memory_seq(), run.memory_upto);
  EXPECT_TRUE(fake_.requests("/v1/responses").empty());
}

// Messages come before the claim so that they fall within the review's bounds. As the fake echoes
// its prompt, the stored message shows both the intro and the evidence that were sent.
TEST_F(CurationReviewTest, TheCuratorReviewsTheEvidenceWithAllItsToolsOverChatgpt) {
  sign_in();
  something_to_review();
  // The fake answers with the evidence it was given, as one line.
  const auto run = claimed_review();
  run_curation_review(context_, run, clock_);
  const auto ended = stored(run);
  EXPECT_EQ(ended.state, "done") << ended.message;
  EXPECT_TRUE(ended.message.starts_with("Echo: Review this evidence (since your last review;")) << ended.message;
  EXPECT_NE(ended.message.find("We decided on green for the cover."), std::string::npos);
  // The prompt has line breaks, so a message without any shows that the text was squashed before
  // it was stored.
  EXPECT_EQ(ended.message.find('\n'), std::string::npos);
  // The fake answers with text alone, so no tool call is counted.
  EXPECT_EQ(ended.outputs["calls"], 0);
  EXPECT_EQ(cursor_chat_seq(), run.chat_upto);
  // Keeps the cursor check above from passing on a review that covered no messages.
  EXPECT_GT(run.chat_upto, 0);

  const auto sent = fake_.requests("/v1/responses");
  ASSERT_EQ(sent.size(), 1u);
  const Json body = read_json(sent.back()["body"].get<std::string>()).value();
  const std::string instructions = body["instructions"];
  EXPECT_TRUE(instructions.find("## Your instructions\nKeep the person's Memory tidy.\n") != std::string::npos);
  // Tool names reach the model with underscores, while `recorded_effects` looks for the dotted
  // `feed.compose`.
  EXPECT_TRUE(instructions.find("- memory_schema_save (write): ") != std::string::npos);
  EXPECT_TRUE(instructions.find("- feed_compose (curate): ") != std::string::npos);
  // These are the last words of the review text, so nothing was added after it.
  EXPECT_TRUE(instructions.ends_with("for the review log."));
  EXPECT_TRUE(body.dump().find("We decided on green for the cover.") != std::string::npos);
  EXPECT_NE(log().find("review " + run.id + " done: Echo: "), std::string::npos);
}

// Needs both the sign-in and the evidence; without either, the review would end as failed or done
// before the rounds could notice the cancel.
TEST_F(CurationReviewTest, AReviewCancelledThroughItsRowEndsCanceledAndKeepsTheCursor) {
  sign_in();
  something_to_review();
  const auto run = claimed_review();
  // Changes only the row. The `run` in hand still says "running", so the cancel can be seen only
  // by reading the store again.
  ASSERT_TRUE(memory().write([&](DbConnection& c) {
    return memory::from_database(c.execute("UPDATE curation_runs SET state='canceled' WHERE id=?1", run.id));
  }));
  run_curation_review(context_, run, clock_);
  const auto ended = stored(run);
  EXPECT_EQ(ended.state, "canceled");
  EXPECT_EQ(ended.message, "Stopped before the review finished.");
  EXPECT_EQ(cursor_chat_seq(), -1);
}

TEST_F(CurationReviewTest, ADoneReviewNeverMovesTheCursorBack) {
  const auto run = claimed_review();
  // Puts the cursor 50 past both of the run's bounds. The account has to be the store's own for
  // the finishing write to meet this row.
  ASSERT_TRUE(memory().write([&](DbConnection& c) {
    return memory::from_database(c.execute(
        "INSERT INTO curation_cursor(account_id,memory_seq,chat_seq,updated_at) VALUES ('me',?1,?2,'x')",
        run.memory_upto + 50, run.chat_upto + 50));
  }));
  // Called directly, since only the cursor rule matters here and no connection or evidence is
  // needed.
  finish_curation_run(context_, run, "done", "Reviewed.", Json::object(), Json::object());
  EXPECT_EQ(cursor_memory_seq(), run.memory_upto + 50);
  EXPECT_EQ(cursor_chat_seq(), run.chat_upto + 50);
}

TEST_F(CurationReviewTest, ReviewsLeftRunningByADeadRunnerAreInterruptedAtStart) {
  // An id the kernel never gives (its largest is one below), so the claim
  // keeps no start mark on a computer where some process has any other id.
  constexpr std::uint32_t kNoProcess = 4'194'304;
  // With the same id and no mark on either side, nothing shows that the claimer is gone, so the
  // first sweep leaves the review running; the sweep under id 7 does not.
  const auto run = claimed_review(kNoProcess);
  interrupt_orphaned_reviews(context_, kNoProcess);
  EXPECT_EQ(stored(run).state, "running");
  interrupt_orphaned_reviews(context_, 7);
  const auto ended = stored(run);
  EXPECT_EQ(ended.state, "interrupted");
  EXPECT_EQ(ended.message, kInterruptedReviewMessage);
  // An interrupted review does not go back in the queue, so there is nothing to claim.
  EXPECT_FALSE(claim_review(context_, 7));
}

// Uses this test's own id, because a live process has a start mark to compare.
TEST_F(CurationReviewTest, AReviewOfAnEarlierProcessWithTheRunnersOwnIdIsInterrupted) {
  const auto me = static_cast<std::uint32_t>(::getpid());
  const auto run = claimed_review(me);
  interrupt_orphaned_reviews(context_, me);
  EXPECT_EQ(stored(run).state, "running");
  // The same id, claimed by a process that started earlier and is gone.
  ASSERT_TRUE(memory().write([&](DbConnection& c) {
    // Keeps the mark up to and including its slash and puts 0 after it: "abc/123" would become
    // "abc/0". Only the part after the slash differs from the live process's mark.
    return memory::from_database(
        c.execute("UPDATE curation_runs SET runner_mark=substr(runner_mark,1,instr(runner_mark,'/'))||'0'"));
  }));
  interrupt_orphaned_reviews(context_, me);
  EXPECT_EQ(stored(run).state, "interrupted");
}

// A runner can open a profile before any window of this version did: the
// review table then has the shape an earlier version gave it, without the
// column that keeps a claimer's mark.
TEST_F(CurationReviewTest, TheRunnerGivesAnEarlierReviewTableItsClaimColumnItself) {
  ASSERT_TRUE(memory().write([&](DbConnection& c) {
    return memory::from_database(c.execute_batch(
        "DROP TABLE curation_runs;"
        "CREATE TABLE curation_runs(id TEXT PRIMARY KEY,account_id TEXT NOT NULL,curator_id TEXT NOT NULL,"
        "processing_key TEXT NOT NULL UNIQUE,trigger TEXT NOT NULL,"
        "state TEXT NOT NULL CHECK(state IN ('queued','running','done','failed','interrupted','canceled')),"
        "message TEXT NOT NULL DEFAULT '',memory_after INTEGER NOT NULL,memory_upto INTEGER NOT NULL,"
        "chat_after INTEGER NOT NULL,chat_upto INTEGER NOT NULL,model TEXT,effort TEXT,"
        "outputs TEXT NOT NULL DEFAULT '{}',usage TEXT NOT NULL DEFAULT '{}',runner_pid INTEGER,"
        "attempts INTEGER NOT NULL DEFAULT 0,created_at TEXT NOT NULL,updated_at TEXT NOT NULL,started_at TEXT,"
        "ended_at TEXT);"));
  }));
  // A review an earlier runner was working on when it died.
  auto left = curation::start_curation_run(memory(), ada_, curation::kManualTrigger, "gpt-fake", std::nullopt);
  ASSERT_TRUE(left) << left.error().message;
  ASSERT_TRUE(memory().write([&](DbConnection& c) {
    // Marked by hand, because `claim_review` writes `runner_mark` and this table does not have
    // that column yet.
    return memory::from_database(c.execute("UPDATE curation_runs SET state='running',runner_pid=7 WHERE id=?1", left->id));
  }));

  std::atomic<bool> stop{false};
  ManualClock clock;
  std::thread runner([&] { run_chat_runner(context_, 4242, stop, clock); });
  ASSERT_TRUE(clock.wait_for_sleeps(1));  // idle: nothing left to claim
  // Raised before the clock moves, so that the woken runner finds it. The other way round, the
  // runner could go back to sleep with nobody left to advance the clock, and `join` would wait
  // forever.
  stop = true;
  clock.advance(std::chrono::hours(1));
  runner.join();

  EXPECT_EQ(stored(*left).state, "interrupted");
  EXPECT_EQ(count("SELECT count(*) FROM pragma_table_info('curation_runs') WHERE name='runner_mark'"), 1);
  // Claims under a live id so that a mark can be taken. The interrupted row has none, which leaves
  // exactly one marked row.
  claimed_review(static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(count("SELECT count(*) FROM curation_runs WHERE runner_mark IS NOT NULL"), 1);
}

}  // namespace
}  // namespace elvast::chat
