#include "devices/guest/guest_terminal.h"

#include <signal.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "core/test_support.h"
#include "devices/guest/guest_agent.h"
#include "platform/process_stat.h"

namespace elvast::devices {
namespace {

using namespace std::chrono_literals;

// Waits until the session's output holds `text`.
bool output_shows(FixtureSession& session, std::string_view text) {
  std::unique_lock guard(session.output_mutex);
  return session.output_changed.wait_for(guard, std::chrono::seconds(30),
                                         [&] { return session.output.find(text) != std::string::npos; });
}

int status_of(FixtureSession& session) {
  std::lock_guard guard(session.status_mutex);
  return session.exit_status;
}

bool runs(pid_t process) {
  const auto state = process_stat_field(process, 3);
  return state && *state != "Z" && *state != "X";
}

// A background job of the shell, in a process group of its own, that writes
// its number to `job` and then loops until the hang-up ends it, if it does.
// The typed line shows "ready$((6 * 7))" unexpanded, so "ready42" in the
// output means the job has set its trap.
struct Closing {
  std::string trap;
  std::chrono::milliseconds grace;
  std::string left_behind;  // what the trap wrote in `hung_up`
  bool outlives_grace;
};

TEST(GuestTerminalTest, ClosingWaitsForTheSessionToActOnTheHangUpAndKillsWhatOutlivesTheGrace) {
  const Closing cases[] = {
      // The shell passes the hang-up on; the job takes a moment over it and
      // the close returns as soon as it has ended, long before the grace.
      // Killing the session a moment after the hang-up used to cut it short.
      {R"(trap "sleep 0.3; echo bye > hung_up; exit" HUP)", 30s, "bye\n", false},
      // A job that ignores the hang-up is killed once the grace is over.
      {R"(trap "" HUP)", 300ms, "", true},
  };
  for (const auto& closing : cases) {
    SCOPED_TRACE(closing.trap);
    TempFolder home;
    auto session = std::make_shared<FixtureSession>(1, 80, 24);
    auto terminal = GuestTerminal::start(session, home.path());
    ASSERT_TRUE(terminal) << terminal.error();
    const std::string job =
        "sh -c '" + closing.trap + "; echo $$ > job; echo ready$((6 * 7)); while :; do sleep 0.1; done' &\n";
    (*terminal)->write(job);
    ASSERT_TRUE(output_shows(*session, "ready42"));
    const pid_t job_process = std::stoi(elvast::testing::read_test_file(home.path() / "job"));

    const auto asked = std::chrono::steady_clock::now();
    (*terminal)->close(closing.grace);
    const auto took = std::chrono::steady_clock::now() - asked;

    EXPECT_EQ(elvast::testing::read_test_file(home.path() / "hung_up"), closing.left_behind);
    EXPECT_FALSE(runs(job_process));
    if (closing.outlives_grace) {
      EXPECT_GE(took, closing.grace);
    } else {
      EXPECT_LT(took, closing.grace / 2);
    }
    // The shell itself ends by the hang-up every time, and saved what was
    // typed on the way out.
    EXPECT_FALSE(session->alive);
    EXPECT_EQ(status_of(*session), 128 + SIGHUP);
    EXPECT_NE(elvast::testing::read_test_file(home.path() / ".bash_history").find("echo $$ > job"), std::string::npos);
  }
}

}  // namespace
}  // namespace elvast::devices
