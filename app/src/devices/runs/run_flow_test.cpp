// Runs from start to record on this computer: real programs in a granted
// folder, followed live, cancelled, recorded in runs.sqlite with their logs.
#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "devices/runs/run_ending.h"
#include "devices/runs/run_records.h"
#include "devices/runs/run_start.h"
#include "devices/runs/run_targets.h"
#include "devices/store/host_grants.h"
#include "devices/store/test_devices.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every test works against a fresh data folder with one granted work folder and one known program,
// then drives a run through the same calls the routes use: start_run with a body from request(),
// wait_run_output through follow(), and get_run for the stored row. Programs really run, so a test
// that starts a long one cancels it and follows it to its end.
class RunFlowTest : public testing::DevicesStoreTest {
 protected:
  void SetUp() override {
    DevicesStoreTest::SetUp();
    // The host's program table and the grant below both use the key "cmd". A direct run needs
    // both: without the grant entry it is refused with 403, and without a host entry there is no
    // path to start.
    host_->programs["cmd"] = "/bin/sh";
    // The first output line is later compared with this path as text, so symbolic links are
    // resolved before it is used.
    work_ = fs::canonical(data_.path()) / "work";
    fs::create_directories(work_ / "inner");
    auto grant = add_host_grant(store(), Json{{"folder", work_.string()}, {"programs", {"cmd"}}});
    ASSERT_TRUE(grant) << grant.error().message;
    grant_id_ = (*grant)["id"];
    // The device store has to be linked in, because start_run answers 503 when the run store has
    // no devices.
    auto runs = open_run_store(data_.path(), RunStoreLinks{store_, nullptr});
    ASSERT_TRUE(runs) << runs.error().message;
    runs_ = *runs;
  }

  // A null folder stands for the granted folder itself: the body then carries no path, and
  // read_folder falls back to the folder of the grant.
  Json request(const std::string& command, Json folder = Json()) const {
    if (folder.is_null()) folder = Json{{"kind", "grant"}, {"grantId", grant_id_}};
    return Json{{"targetId", store_->identity().id + ":direct"},
                {"task", {{"command", command}}},
                {"folder", std::move(folder)}};
  }

  // Follows the output as the page does until the run is no longer live.
  std::vector<std::string> follow(const std::string& run_id) {
    // Each answer's cursor is the next call's starting byte, so no output is read twice. The loop
    // is bounded: 100 rounds of at most 5 seconds each.
    std::vector<std::string> pieces;
    std::uint64_t cursor = 0;
    for (int round = 0; round < 100; ++round) {
      auto answer = wait_run_output(*runs_, run_id, cursor, 5s);
      EXPECT_TRUE(answer);
      if (!answer) break;
      // An answer may carry no text, when the wait passed or the run ended without more output;
      // leaving those out makes the number of pieces mean separate arrivals.
      if (!(*answer)["text"].get<std::string>().empty()) pieces.push_back((*answer)["text"]);
      cursor = (*answer)["cursor"];
      // Checked only after the text is kept, since the answer that reports the end can also bring
      // the last output.
      if (!(*answer)["live"].get<bool>()) break;
    }
    return pieces;
  }

  fs::path work_;
  std::string grant_id_;
  std::shared_ptr<RunStore> runs_;
};

TEST_F(RunFlowTest, CommandOutputArrivesLiveAndTheRunIsRecorded) {
  // The pause of one second between the two echoes is what lets the test tell live output from
  // output handed over at the end.
  auto started = start_run(runs_, request("cmd echo hello; sleep 1; echo done"));
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ((*started)["state"], "running");
  EXPECT_EQ((*started)["task"]["program"], "cmd");
  const std::string id = (*started)["id"];
  // "run_" is 4 characters and 24 characters of a UUID follow, which makes 28.
  EXPECT_EQ(id.size(), 28u);

  const auto pieces = follow(id);
  std::string all;
  for (const auto& piece : pieces) all += piece;
  // The shell is named as this system knows it, not by its stored key.
  EXPECT_NE(all.find("[elvast] sh -c \"echo hello; sleep 1; echo done\" in " + work_.string()), std::string::npos) << all;
  EXPECT_NE(all.find("hello\n"), std::string::npos);
  EXPECT_NE(all.find("done\n"), std::string::npos);
  EXPECT_GE(pieces.size(), 2u) << "hello and done arrive in separate answers, a second apart";

  auto run = get_run(*runs_, id);
  ASSERT_TRUE(run);
  EXPECT_EQ((*run)["state"], "finished");
  EXPECT_EQ((*run)["exitCode"], 0);
  EXPECT_EQ((*run)["reason"], nullptr);
  EXPECT_EQ((*run)["result"]["canceled"], false);
  // The stored tail equals everything the reader saw, header line included, while the log below
  // holds only what the program itself wrote.
  EXPECT_EQ((*run)["outputTail"], all);
  std::ifstream log(data_.path() / "runs" / (id + ".log"));
  const std::string logged((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(logged, "hello\ndone\n");
  // The live entry may still be in memory at this point, yet a run that has ended refuses a cancel
  // and names its state.
  EXPECT_EQ(cancel_run(*runs_, id).error(), api_error(409, "This run is not going (finished)."));
}

TEST_F(RunFlowTest, CancelEndsALongRunAndItsProcesses) {
  // The shell puts the sleeper in the background, prints its process id and waits, so the run has
  // a child process below the shell when the cancel comes.
  auto started = start_run(runs_, request("cmd sleep 60 & echo $!; wait"));
  ASSERT_TRUE(started) << started.error().message;
  const std::string id = (*started)["id"];
  // The header line, then the line with the sleeper's process id.
  std::string text;
  std::uint64_t cursor = 0;
  // Two line ends mean that the header and the whole process id have arrived; a number cut in half
  // by an answer does not count yet.
  while (std::count(text.begin(), text.end(), '\n') < 2) {
    auto answer = wait_run_output(*runs_, id, cursor, 5s);
    ASSERT_TRUE(answer);
    text += (*answer)["text"].get<std::string>();
    cursor = (*answer)["cursor"];
    // Without this check a run that ended early would leave the loop waiting for a second line
    // that never comes.
    ASSERT_TRUE((*answer)["live"].get<bool>()) << text;
  }
  // Text after the first line end is the process id. atoi gives 0 when no number is there, which
  // the next assertion catches.
  const int sleeper = std::atoi(text.substr(text.find('\n') + 1).c_str());
  ASSERT_GT(sleeper, 0) << text;

  auto canceled = cancel_run(*runs_, id);
  ASSERT_TRUE(canceled) << canceled.error().message;
  EXPECT_EQ((*canceled)["reason"], "Cancel requested.");
  // The cancel only raises a flag, so the test follows the run until it is no longer live before
  // it reads the final row.
  follow(id);
  auto run = get_run(*runs_, id);
  EXPECT_EQ((*run)["state"], "canceled");
  EXPECT_EQ((*run)["reason"], "Canceled by you; the folder holds whatever had been written so far.");
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(sleeper) + "/cmdline") &&
               fs::file_size("/proc/" + std::to_string(sleeper) + "/cmdline") > 0)
      << "the run's process outlived the cancel";
}

TEST_F(RunFlowTest, OneGoingRunPerTargetAndFolderTree) {
  // Sleeping for 60 seconds keeps this run going while the second one is tried.
  auto first = start_run(runs_, request("cmd sleep 60"));
  ASSERT_TRUE(first) << first.error().message;
  // Same target as the first run, with a folder below the first run's folder rather than the same
  // one.
  auto inner = request("cmd true", Json{{"kind", "grant"}, {"grantId", grant_id_}, {"path", (work_ / "inner").string()}});
  EXPECT_EQ(start_run(runs_, inner).error(),
            api_error(409, "A run is already going on that target or folder. Wait for it or cancel it."));
  const std::string id = (*first)["id"];
  ASSERT_TRUE(cancel_run(*runs_, id));
  follow(id);
}

// The cases follow the order of checks in start_run: fields, target, task, time limit, folder,
// then placement.
TEST_F(RunFlowTest, RefusesRequestsStepByStep) {
  const std::string direct = store_->identity().id + ":direct";
  const Json folder = {{"kind", "grant"}, {"grantId", grant_id_}};
  // Each body is valid up to the step it tests, so a reordered check shows up as a different
  // message. The time limit 60.0 is refused although it is whole, and 21601 is one above the
  // limit. The last case names a sandbox that was never made, because the agent refusal comes
  // before the sandbox is looked up.
  const struct {
    Json body;
    int status;
    std::string message;
  } cases[] = {
      {Json{{"note", 1}}, 400, "Provide only the supported fields."},
      {Json{{"targetId", 3}}, 400, "Choose an execution target."},
      {Json{{"targetId", direct}, {"task", {{"kind", "Agent"}}}}, 400, "A task is a command or an agent prompt."},
      {Json{{"targetId", direct}, {"task", {{"command", "  "}}}}, 400, "Give one command to run."},
      {Json{{"targetId", direct}, {"task", {{"kind", "agent"}, {"command", "x"}}}}, 400,
       "Say what the agent should do in the folder."},
      {Json{{"targetId", direct}, {"task", {{"command", "git"}}}, {"timeoutSeconds", 60.0}}, 400,
       "Choose a time limit between 1 and 21600 seconds."},
      {Json{{"targetId", direct}, {"task", {{"command", "git"}}}, {"timeoutSeconds", 21601}}, 400,
       "Choose a time limit between 1 and 21600 seconds."},
      {Json{{"targetId", direct}, {"task", {{"command", "git"}}}, {"folder", {{"kind", "x"}}}}, 400,
       "Say which folder the work happens in: a contribution or a granted folder."},
      {Json{{"targetId", direct}, {"task", {{"command", "git status"}}}, {"folder", folder}}, 403,
       "The grant for this folder does not allow \u201cgit\u201d. Allow it in Devices first."},
      // A program is named as this system knows it, however it was asked for.
      {Json{{"targetId", direct}, {"task", {{"command", "python -V"}}}, {"folder", folder}}, 403,
       "The grant for this folder does not allow \u201cpython3\u201d. Allow it in Devices first."},
      {Json{{"targetId", store_->identity().id + ":other"}, {"task", {{"command", "cmd true"}}}, {"folder", folder}},
       404, "That execution target is not known to this computer."},
      {Json{{"targetId", store_->identity().id + ":sandbox"}, {"task", {{"kind", "agent"}, {"prompt", "x"}}},
            {"folder", folder}, {"sandboxId", "nothing"}},
       409,
       "A sandbox on this computer has no network and no model provider, so an agent cannot run in it. Run commands "
       "in it, or choose direct work."},
  };
  for (const auto& c : cases) {
    auto started = start_run(runs_, c.body);
    ASSERT_FALSE(started) << c.body.dump();
    EXPECT_EQ(started.error(), api_error(c.status, c.message)) << c.body.dump();
  }
  // All these refusals happen before the row is inserted.
  auto listed = list_runs(*runs_);
  ASSERT_TRUE(listed);
  EXPECT_TRUE((*listed)["runs"].empty()) << "no refusal records a run";
}

TEST_F(RunFlowTest, ReopeningMarksGoingRunsInterrupted) {
  auto started = start_run(runs_, request("cmd sleep 60"));
  ASSERT_TRUE(started);
  const std::string id = (*started)["id"];
  // Opening a second store on the same data folder stands in for a restart. No devices are linked,
  // since reading a run needs only its table.
  auto reopened = open_run_store(data_.path());
  ASSERT_TRUE(reopened);
  auto run = get_run(**reopened, id);
  EXPECT_EQ((*run)["state"], "interrupted");
  EXPECT_EQ((*run)["reason"], "Elvast was closed while this run was going; its processes ended with it.");
  // The program is still going under the first store, which holds its live entry, so it is
  // cancelled there.
  ASSERT_TRUE(cancel_run(*runs_, id));
  follow(id);
}

TEST_F(RunFlowTest, TargetsListThisComputerFirst) {
  auto targets = list_run_targets(*runs_);
  ASSERT_TRUE(targets) << targets.error().message;
  EXPECT_EQ((*targets)["computerId"], store_->identity().id);
  EXPECT_EQ((*targets)["targets"][0]["id"], store_->identity().id + ":direct");
  EXPECT_EQ((*targets)["targets"][1]["id"], store_->identity().id + ":sandbox");
}

}  // namespace
}  // namespace elvast::devices
