/*
 * Plays whole turns against a fake Claude Code that follows a script, with a real delivery store
 * in a temporary folder. Where the person takes part, the turn runs on its own thread while the
 * test watches the job in the store, adds requests there and joins the thread before it reads the
 * outcome. The log entries are then checked by kind. The texts and sums that need no session are
 * tested directly at the end.
 */
#include "delivery/runner/job_turn.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "core/test_programs.h"
#include "core/test_support.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_progress.h"

namespace elvast::delivery {
namespace {

namespace fs = std::filesystem;

// Builds the script line with which the fake asks to run a Bash command. Id and command are put
// into the JSON as they are, so they must contain no quotes or backslashes.
std::string request_line(std::string_view id, std::string_view command) {
  return R"(out {"type":"control_request","request_id":")" + std::string(id) +
         R"(","request":{"subtype":"can_use_tool","tool_name":"Bash","input":{"command":")" + std::string(command) +
         R"("}}})";
}

// A job of the store and its Claude Code played by the fake from a script.
class JobTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writing to a process that has already exited raises SIGPIPE, which would by default end the
    // whole test program; ignored, the write just fails.
    std::signal(SIGPIPE, SIG_IGN);
    store_ = open_delivery_store(folder_ / "delivery").value();
    fs::create_directories(folder_ / "work");
    // The effort "high" is set so that a test can find it again in the session event.
    JobInsert insert{"p1", "create", "x", std::nullopt, {}, Json::object(), {}, std::string("high"), {}, {}};
    job_ = get_job(*store_, insert_new_job(*store_, insert).value()["id"].get<std::string>()).value();
    // The work folder is the job's one granted folder; a folder granted later is placed ahead of
    // it.
    state_.access.folders.push_back(folder_ / "work");
  }

  ClaudeSession start(const std::vector<std::string>& script) {
    std::ofstream file(folder_ / "script");
    for (const auto& line : script) file << line << '\n';
    // Closed before the launch so that the buffered lines are on disk when the fake opens its
    // script.
    file.close();
    ClaudeLaunch launch;
    launch.program = elvast::testing::built_program("fake_claude");
    launch.folder = folder_ / "work";
    return start_claude_code(launch, "Build it.", {{"ELVAST_FAKE_CLAUDE_SCRIPT", (folder_ / "script").string()}})
        .value();
  }

  // Runs one turn with no coordinator, so nothing answers for the person. The job's time limit
  // counts from this call, on the clock given.
  std::expected<TurnOutcome, std::string> turn(ClaudeSession& session, Clock& clock = system_clock()) {
    TurnContext context{*store_, nullptr, &clock};
    return run_job_turn(context, job_, session, state_, clock.now());
  }

  // Gives the data of the logged events of one kind in the order they were read, out of the first
  // 1000 events of the job.
  std::vector<Json> events(std::string_view kind) {
    std::vector<Json> found;
    const auto read = job_events_after(*store_, job_.id, 0, 1000);
    for (const Json& event : read->events) {
      if (event["kind"] == kind) found.push_back(event["data"]);
    }
    return found;
  }

  // Reads the job anew each time; job_ stays as it was when inserted and would not show what the
  // turn wrote.
  Job current() { return get_job(*store_, job_.id).value(); }

  TempFolder folder_;
  DeliveryStoreHandle store_;
  Job job_;
  TurnState state_;
};

// The same command is asked twice. The person allows the first for the whole job, so the second
// must pass on the grant, without a second wait.
TEST_F(JobTurnTest, AnAllowForTheJobWidensTheGrantForTheRestOfTheRun) {
  const std::string input = (folder_ / "input").string();
  // The first line read is the prompt; each later one an answer.
  ClaudeSession session = start(
      {"read /dev/null", R"(out {"type":"system","subtype":"init","session_id":"s1","model":"m","permissionMode":"default","tools":["Bash"]})",
       request_line("r1", "npm test"), "read " + input, request_line("r2", "npm test"), "read " + input,
       R"(out {"type":"result","subtype":"success","is_error":false,"result":"Done.","total_cost_usd":0.00004,"session_id":"s1"})",
       "read-to-eof /dev/null"});
  std::expected<TurnOutcome, std::string> outcome;
  std::thread running([&] { outcome = turn(session); });
  // The answer may be added only once the request is pending; earlier, the turn would take it as
  // stale.
  ASSERT_TRUE(elvast::testing::eventually([&] { return current().state == "waiting-input"; }));
  EXPECT_EQ(current().message, "The agent needs your permission.");
  // No request r9 was made. This answer comes first to show that a stale one neither disturbs r1
  // nor counts as a decision: two decisions are expected below, not three.
  ASSERT_TRUE(add_job_request(*store_, job_.id, "input", Json{{"requestId", "r9"}, {"decision", "allow"}}));
  ASSERT_TRUE(add_job_request(*store_, job_.id, "input", Json{{"requestId", "r1"}, {"decision", "allow-for-job"}}));
  running.join();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<TurnFinished>(*outcome));
  EXPECT_EQ(std::get<TurnFinished>(*outcome).text, "Done.");

  EXPECT_EQ(events("input-stale").at(0)["requestId"], "r9");
  const auto decisions = events("permission-decision");
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0]["by"], "person");
  EXPECT_EQ(decisions[0]["ok"], true);
  EXPECT_EQ(decisions[1]["by"], "grant") << "the same request is now allowed without asking";
  // The widened access must be the same in the job's row as in the state, since a resumed job has
  // only the row to go by.
  EXPECT_EQ(parse_job_access(current().policy), state_.access);
  EXPECT_EQ(current().session_id, "s1");
  // With the last request answered the list is empty, so the job must have left waiting-input.
  EXPECT_EQ(current().state, "running");
  EXPECT_EQ(events("session").at(0)["effort"], "high");
}

// The kernel's wall around the running Claude Code cannot widen: a folder
// granted for the job mid-run is said to count from the agent's next start.
TEST_F(JobTurnTest, AFolderGrantedMidRunIsSaidToCountFromTheAgentsNextStart) {
  // The docs folder lies beside the work folder, not in it, so writing there is outside the access
  // and has to be asked.
  fs::create_directories(folder_ / "docs");
  const std::string file = (folder_ / "docs" / "a.md").string();
  ClaudeSession session = start(
      {"read /dev/null",
       R"(out {"type":"control_request","request_id":"r1","request":{"subtype":"can_use_tool","tool_name":"Write","input":{"file_path":")" +
           file + R"(","content":"x"}}})",
       "read /dev/null",
       R"(out {"type":"result","subtype":"success","is_error":false,"result":"Done.","session_id":"s1"})",
       "read-to-eof /dev/null"});
  std::expected<TurnOutcome, std::string> outcome;
  std::thread running([&] { outcome = turn(session); });
  ASSERT_TRUE(elvast::testing::eventually([&] { return current().state == "waiting-input"; }));
  ASSERT_TRUE(add_job_request(*store_, job_.id, "input", Json{{"requestId", "r1"}, {"decision", "allow-for-job"}}));
  running.join();
  ASSERT_TRUE(outcome);
  // The new folder goes before the base folder: work becomes docs, work. The note below must name
  // the first of the two.
  EXPECT_EQ(state_.access.folders.front(), folder_ / "docs");
  EXPECT_EQ(events("note").at(0)["text"],
            (folder_ / "docs").string() + " is granted for this job from the next time its agent starts; the agent "
                                          "working now can still change files only in the folders it started with.");
}

// Where nothing holds the job's Claude Code to its folders, a command the
// grant covers is still asked.
TEST_F(JobTurnTest, WithoutAWallEveryCommandIsAsked) {
  // Set before the turn starts, as it decides which policy handle_permission uses.
  state_.held_by_wall = false;
  ClaudeSession session = start({"read /dev/null", request_line("r1", "ls"), "read /dev/null",
                                 R"(out {"type":"result","subtype":"error_during_execution","is_error":true,"result":""})",
                                 "hang"});
  // The outcome is dropped: the test is about the request being asked, and the stop at the end
  // only lets the thread finish.
  std::thread running([&] { (void)turn(session); });
  ASSERT_TRUE(elvast::testing::eventually([&] { return current().state == "waiting-input"; }));
  EXPECT_EQ(events("permission").at(0)["reason"],
            "Nothing on this computer holds the agent to the granted folders, so every change it wants to make is "
            "asked.");
  ASSERT_TRUE(add_job_request(*store_, job_.id, "stop", Json::object()));
  running.join();
}

// The script ends with an error result, yet the outcome must be a stop, because a result seen
// while stopping only cuts the wait short.
TEST_F(JobTurnTest, AStopWithRequestsPendingSaysHowManyAndEndsTheSession) {
  ClaudeSession session = start({"read /dev/null", request_line("r1", "npm test"), request_line("r2", "make"),
                                 "read /dev/null",
                                 R"(out {"type":"result","subtype":"error_during_execution","is_error":true,"result":""})",
                                 "hang"});
  std::expected<TurnOutcome, std::string> outcome;
  std::thread running([&] { outcome = turn(session); });
  ASSERT_TRUE(elvast::testing::eventually([&] { return state_.pending.size() == 2 || current().pending; }));
  // Waits for the message that counts both requests; a stop after the first alone would give a
  // note with 1 instead of 2.
  ASSERT_TRUE(elvast::testing::eventually(
      [&] { return current().message == "The agent needs your permission for 2 requests."; }));
  ASSERT_TRUE(add_job_request(*store_, job_.id, "stop", Json::object()));
  running.join();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<TurnStopped>(*outcome));
  EXPECT_EQ(events("note").at(0)["text"],
            "Stopped with 2 request(s) unanswered; the agent asks again when the job resumes.");
}

// An agent that takes no notice of the stop is ended once the stop's wait has
// passed on the turn's clock, which the test moves a second at a time.
TEST_F(JobTurnTest, AnAgentThatIgnoresTheStopIsEndedOnceTheStopWaitHasPassed) {
  // The script holds no result after the request, so nothing ends the stop's wait early and it
  // must run its full length.
  ClaudeSession session = start({"read /dev/null", request_line("r1", "npm test"), "hang"});
  ManualClock clock;
  // Atomic because the loop below reads it while the turn's thread sets it.
  std::atomic<bool> ended = false;
  std::expected<TurnOutcome, std::string> outcome;
  std::thread running([&] {
    outcome = turn(session, clock);
    ended = true;
  });
  ASSERT_TRUE(elvast::testing::eventually([&] { return current().state == "waiting-input"; }));
  ASSERT_TRUE(add_job_request(*store_, job_.id, "stop", Json::object()));
  // Real time passes in short sleeps while the turn's clock moves one second per round. The bound
  // of 60 keeps the loop itself from running on if the turn does not end.
  int seconds = 0;
  for (; !ended && seconds < 60; ++seconds) {
    // Longer than the turn's look for the agent's answer, so it sees each second pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (!ended) clock.advance(std::chrono::seconds(1));
  }
  running.join();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(std::holds_alternative<TurnStopped>(*outcome));
  // A stop taken at second T waits until T + 8, which needs eight advances of the clock. Fewer
  // rounds would mean the agent was killed early.
  EXPECT_GE(seconds, 8) << "the agent is given its eight seconds to stop by itself";
  EXPECT_LT(seconds, 60);
}

// Needs no second thread, since the script runs to its exit without waiting for an answer.
TEST_F(JobTurnTest, AnEndWithoutAResultFailsWithTheErrorLines) {
  ClaudeSession session = start({"err first line", "err second line", "exit 3"});
  auto outcome = turn(session);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(std::holds_alternative<TurnFailed>(*outcome));
  const Json exit = events("exit").at(0);
  EXPECT_EQ(exit["code"], 3);
  // Both lines come back in the order written, with one newline between them and none at the end.
  EXPECT_EQ(exit["stderr"], "first line\nsecond line");
}

TEST(TurnTexts, MessagesNotesAndUsage) {
  // Builds a list with one request per tool name. Ids and times are all alike because the message
  // depends only on the tools and their number.
  auto waiting = [](std::vector<std::string> tools) {
    std::vector<WaitingRequest> pending;
    for (auto& tool : tools) {
      PendingRequest request;
      request.request_id = "r";
      request.tool = tool;
      pending.push_back(WaitingRequest{request, {}});
    }
    return pending_message(pending);
  };
  EXPECT_EQ(waiting({"AskUserQuestion"}), "The agent has a question for you.");
  EXPECT_EQ(waiting({"Bash"}), "The agent needs your permission.");
  EXPECT_EQ(waiting({"Bash", "AskUserQuestion"}), "The agent is waiting on 2 requests (1 question).");
  EXPECT_EQ(waiting({"AskUserQuestion", "AskUserQuestion", "Bash"}), "The agent is waiting on 3 requests (2 questions).");
  EXPECT_EQ(waiting({"Bash", "Write"}), "The agent needs your permission for 2 requests.");

  // The first line is a space and a carriage return, the second is empty; both are blank. The
  // third is taken without its carriage return but with its two leading spaces.
  EXPECT_EQ(first_note_line(" \r\n\n  Making the page\r\nmore"), "  Making the page");
  EXPECT_EQ(first_note_line(" \n\t"), "");
  EXPECT_EQ(first_note_line(std::string(200, 'x')).size(), 160u);

  ClaudeResult result;
  result.cost_usd = 0.00004;
  result.turns = 2;
  Json usage = usage_after_result(Json(), result);
  usage = usage_after_result(usage, result);
  // 0.00004 times 10000 is 0.4, which rounds to 0, and the second result starts from that 0.
  // Adding first and rounding once would turn 0.00008 into 0.0001.
  EXPECT_EQ(usage["costUsd"], 0.0) << "rounded to 4 places each time it is written";
  EXPECT_EQ(usage["turns"], 4);
  // The result has no duration, which is stored as null and not as 0.
  EXPECT_EQ(usage["lastDurationMs"], nullptr);
}

}  // namespace
}  // namespace elvast::delivery
