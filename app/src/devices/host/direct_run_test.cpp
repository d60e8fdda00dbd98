#include "devices/host/direct_run.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "platform/job_cgroup.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DirectRunTest : public ::testing::Test {
 protected:
  std::expected<DirectRunResult, ApiError> run(const std::string& script, std::chrono::milliseconds limit = 30s) {
    DirectRunSpec spec{"sh", "/bin/sh", {"-c", script}, folder_.path(), limit};
    return start_direct_run(spec, cancel_, log(), [&](std::string_view text) {
      std::lock_guard guard(mutex_);
      seen_ += text;
      if (cancel_on_ && seen_.find(*cancel_on_) != std::string::npos) cancel_ = true;
    });
  }
  fs::path log() const { return folder_.path() / "logs" / "run_1.log"; }
  std::string seen() {
    std::lock_guard guard(mutex_);
    return seen_;
  }

  TempFolder folder_;
  std::atomic<bool> cancel_{false};
  std::optional<std::string> cancel_on_;
  std::mutex mutex_;
  std::string seen_;
};

// A process that is gone or only a zombie waiting to be collected; the
// kernel may take a moment to hand an orphan to its new parent.
bool process_exists(int pid) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_text, name, state;
    if (!(stat >> pid_text >> name >> state) || state == "Z") return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST_F(DirectRunTest, CapturesBothStreamsLiveAndLogsThem) {
  auto result = run("printf 'one\\n'; printf 'two\\n' >&2; exit 3");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_FALSE(result->canceled);
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->output_bytes, 8u);
  EXPECT_NE(result->output.find("one\n"), std::string::npos);
  EXPECT_NE(result->output.find("two\n"), std::string::npos);
  EXPECT_EQ(seen().size(), 8u);
  EXPECT_EQ(fs::file_size(log()), 8u);
}

TEST_F(DirectRunTest, KeepsTheFirstMebibyteAndLogsAll) {
  auto result = run("head -c 2097152 /dev/zero | tr '\\0' x");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->output.size(), kDirectKeptBytes);
  EXPECT_TRUE(result->truncated);
  EXPECT_EQ(result->output_bytes, 2097152u);
  EXPECT_EQ(fs::file_size(log()), 2097152u);
  EXPECT_EQ(result->exit_code, 0);
}

TEST_F(DirectRunTest, ChildSeesOnlyTheAllowListAndTheRunMarkers) {
  ::setenv("ELVAST_TEST_SECRET", "hunter2", 1);
  auto result = run("echo \"$ELVAST_DIRECT_RUN $TERM $NO_COLOR $CI [$ELVAST_TEST_SECRET]\"");
  ::unsetenv("ELVAST_TEST_SECRET");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "1 dumb 1 1 []\n");
}

TEST_F(DirectRunTest, CancelEndsTheProgramAndWhatItStarted) {
  cancel_on_ = "started";
  auto result = run("sleep 60 & echo \"started $!\"; wait");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->canceled);
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, std::nullopt);
  const int sleeper = std::atoi(result->output.substr(result->output.find(' ') + 1).c_str());
  EXPECT_FALSE(process_exists(sleeper)) << "the program's child outlived the run";
}

TEST_F(DirectRunTest, RunEndsProcessesThatLeftItsSession) {
  // `setsid` runs the sleep in a session of its own, out of the program's
  // group; the output pipe it holds must not keep the run from ending either.
  struct Case {
    std::string script;
    bool cancel;
  };
  const Case cases[] = {{"setsid sleep 60 & echo \"started $!\"; wait", true},
                        {"setsid sleep 60 & echo \"started $!\"", false}};
  for (const auto& [script, cancel] : cases) {
    cancel_ = false;
    cancel_on_ = cancel ? std::optional<std::string>("started") : std::nullopt;
    auto result = run(script);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->canceled, cancel);
    EXPECT_EQ(result->exit_code, cancel ? std::nullopt : std::optional<int>(0));
    const int sleeper = std::atoi(result->output.substr(result->output.find(' ') + 1).c_str());
    ASSERT_GT(sleeper, 0);
    EXPECT_FALSE(process_exists(sleeper)) << script;
  }
}

TEST_F(DirectRunTest, CancelEndsAProgramThatPrintsWithoutPause) {
  cancel_on_ = "y";
  auto result = run("yes");
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->canceled);
  EXPECT_EQ(result->exit_code, std::nullopt);
}

TEST_F(DirectRunTest, OutputHeldOpenOutsideTheRunDoesNotKeepItWaiting) {
  // The test itself opens the program's output pipe for writing: no stop can
  // end that holder, so the run stops waiting for the end of its output.
  std::optional<int> holder;
  cancel_on_ = "ready";
  DirectRunSpec spec{"sh", "/bin/sh", {"-c", "echo $$ ready; sleep 60"}, folder_.path(), 30s};
  auto result = start_direct_run(spec, cancel_, log(), [&](std::string_view text) {
    if (!holder) holder = ::open(fmt::format("/proc/{}/fd/1", std::atoi(std::string(text).c_str())).c_str(), O_WRONLY);
    if (std::string(text).find("ready") != std::string::npos) cancel_ = true;
  });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->canceled);
  ASSERT_TRUE(holder && *holder >= 0);
  ::close(*holder);
}

TEST_F(DirectRunTest, TimeLimitEndsTheRun) {
  auto result = run("sleep 60", 300ms);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->timed_out);
  EXPECT_FALSE(result->canceled);
  EXPECT_EQ(result->exit_code, std::nullopt);
}

TEST_F(DirectRunTest, ProgramThatLeavesAChildBehindEndsWithItsOwnCode) {
  auto result = run("sleep 60 & echo $!; exit 4");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, 4);
  EXPECT_FALSE(process_exists(std::atoi(result->output.c_str())));
}

// The program runs as the same account as its keeper and can kill it: the
// run then ends at once rather than at its time limit, and where a group
// holds the run (a scope or Elvast's own), the daemon it left ends too.
TEST_F(DirectRunTest, AProgramThatKillsItsKeeperEndsTheRun) {
  auto result = run("setsid sleep 600 & echo $!; sleep 0.2; kill -9 $PPID; sleep 600", 600s);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 137);
  const int daemon = std::atoi(result->output.c_str());
  ASSERT_GT(daemon, 0);
  if (JobCgroup::available()) {
    EXPECT_FALSE(process_exists(daemon)) << "the daemon outlived the run";
  }
  ::kill(daemon, SIGKILL);
}

TEST_F(DirectRunTest, MissingFolderStartsNothing) {
  DirectRunSpec spec{"sh", "/bin/sh", {"-c", "true"}, folder_.path() / "gone", 1s};
  auto result = start_direct_run(spec, cancel_, log(), [](std::string_view) {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), api_error(409, "The folder for this run is missing."));
  EXPECT_FALSE(fs::exists(log()));
}

TEST(DirectRunSeconds, RoundsToTenthsHalvesUp) {
  EXPECT_EQ(tenths_of_seconds(1249ms), 1.2);
  EXPECT_EQ(tenths_of_seconds(1250ms), 1.3);
}

}  // namespace
}  // namespace elvast::devices
