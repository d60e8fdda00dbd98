/*
 * Starts real shell scripts through spawn_runner_process and judges them by what they write to the
 * log. The spawn returns once the program has been executed, not when it has finished, so the
 * tests poll the log for the script's last output before reading the rest.
 */
#include "delivery/service/runner_start.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/temp_folder.h"
#include "core/test_support.h"

namespace elvast::delivery {
namespace {

// A file that cannot be opened reads as empty text, so polling may begin before the log has its
// content.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RunnerSpawn, StartsTheProgramDetachedWithItsOutputInTheLog) {
  TempFolder folder;
  const std::filesystem::path program = folder / "runner.sh";
  // Arguments go to standard output and the session to standard error, so finding both in one log
  // proves both were redirected. The temporary stream closes at the end of the statement, before
  // the script is run.
  std::ofstream(program) << "#!/bin/sh\necho \"args: $1 $2\"\necho \"session: $(ps -o sid= -p $$ | tr -d ' ') $$\" >&2\n";
  ::chmod(program.c_str(), 0755);
  const std::filesystem::path log = folder / "runner.log";
  // This line survives only if the log is appended to, not truncated.
  std::ofstream(log) << "earlier line\n";
  ASSERT_TRUE(spawn_runner_process(RunnerLaunch{program, folder / "data folder", log}));
  ASSERT_TRUE(elvast::testing::eventually([&] { return read_file(log).find("session:") != std::string::npos; }));
  const std::string text = read_file(log);
  EXPECT_TRUE(text.starts_with("earlier line\n"));
  EXPECT_NE(text.find("args: --runner " + (folder / "data folder").string()), std::string::npos);
  // The runner lives in a session of its own, not in ours.
  std::istringstream session(text.substr(text.find("session:") + 8));
  // The script prints the session id and then its pid; extraction stops at the blank between them,
  // so only the session id is compared.
  std::string sid;
  session >> sid;
  EXPECT_NE(sid, std::to_string(::getsid(0)));

  // The exec fails in the forked process, and its errno comes back through the pipe as the
  // system's text.
  auto missing = spawn_runner_process(RunnerLaunch{folder / "missing", folder.path(), log});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// The mask as /proc/<pid>/status gives it ("SigBlk:\t0000000000010002").
std::uint64_t status_mask(const std::string& text, std::string_view name) {
  const auto at = text.find(std::string(name) + ":");
  // All bits set for an absent line, so the zero checks fail instead of passing on a mask that was
  // never read.
  if (at == std::string::npos) return ~0ull;
  return std::stoull(text.substr(at + name.size() + 1), nullptr, 16);
}

TEST(RunnerSpawn, TheRunnerCanBeStoppedByTheSignalsItsParentBlocksOrIgnores) {
  TempFolder folder;
  const std::filesystem::path program = folder / "runner.sh";
  // The shell reads its own masks with built-ins only: while it forks a
  // command, the shell blocks every signal for a moment, which a command it
  // started could read as the runner's mask.
  std::ofstream(program) << "#!/bin/sh\n"
                            "while read -r line; do case \"$line\" in Sig[BI][lg][kn]:*) echo \"$line\";; esac; "
                            "done < /proc/$$/status\necho done\n";
  ::chmod(program.c_str(), 0755);
  const std::filesystem::path log = folder / "runner.log";
  sigset_t blocked, former;
  sigemptyset(&blocked);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal);
  // Set up before the spawn because a forked process inherits the calling thread's mask and the
  // ignored signals, and both survive exec.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &former), 0);
  auto* former_hup = ::signal(SIGHUP, SIG_IGN);
  auto* former_term = ::signal(SIGTERM, SIG_IGN);
  // Kept and asserted only after the signals are restored; a failing ASSERT here would leave the
  // test with them still blocked and ignored.
  const auto spawned = spawn_runner_process(RunnerLaunch{program, folder.path(), log});
  ::signal(SIGHUP, former_hup);
  ::signal(SIGTERM, former_term);
  ::pthread_sigmask(SIG_SETMASK, &former, nullptr);
  ASSERT_TRUE(spawned);
  ASSERT_TRUE(elvast::testing::eventually([&] { return read_file(log).find("done") != std::string::npos; }));
  const std::string text = read_file(log);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // Signal n is bit n-1 of the mask: SIGTERM, 15, is 0x4000.
    const std::uint64_t bit = 1ull << (signal - 1);
    EXPECT_EQ(status_mask(text, "SigBlk") & bit, 0u) << signal << "\n" << text;
    EXPECT_EQ(status_mask(text, "SigIgn") & bit, 0u) << signal << "\n" << text;
  }
}

}  // namespace
}  // namespace elvast::delivery
