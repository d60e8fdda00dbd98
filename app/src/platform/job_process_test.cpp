#include "core/try.h"
#include "platform/job_process.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "platform/test_process_state.h"

namespace elvast {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

PreparedCommand command(std::string program, std::vector<std::string> arguments) {
  PreparedCommand prepared;
  prepared.program = std::move(program);
  prepared.arguments = std::move(arguments);
  prepared.set_environment("PATH", "/usr/bin:/bin");
  return prepared;
}

std::string read_all(const UniqueFd& fd) {
  std::string text;
  char buffer[4096];
  while (auto count = fd.read_some(buffer)) {
    if (*count == 0) break;
    text.append(buffer, *count);
  }
  return text;
}

bool has_unreaped_children() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

TEST(JobProcess, StopEndsTheWholeGroupAndReports137) {
  auto job = spawn_bounded_process(command("/bin/sh", {"-c", "sleep 99 & sleep 99"}), "The shell");
  ASSERT_TRUE(job) << job.error().message;
  int group = job->process_id();
  wait_for_members(group, 2);
  EXPECT_EQ(job->exit_code_if_ended(), std::nullopt);

  EXPECT_EQ(job->stop(), kStoppedExitCode);
  EXPECT_TRUE(group_ends(group));
  EXPECT_EQ(job->exit_code_if_ended(), kStoppedExitCode);
  EXPECT_EQ(job->wait_for_exit(), kStoppedExitCode);
  EXPECT_EQ(job->stop(), kStoppedExitCode);
}

TEST(JobProcess, DroppingTheHandleEndsTheGroup) {
  int group = 0;
  {
    auto job = spawn_bounded_process(command("/bin/sh", {"-c", "sleep 99 & sleep 99"}), "The shell");
    ASSERT_TRUE(job);
    group = job->process_id();
    wait_for_members(group, 2);
  }
  EXPECT_TRUE(group_ends(group));
  EXPECT_FALSE(has_unreaped_children());
}

TEST(JobProcess, StopAfterTheChildEndedKeepsItsCodeAndEndsWhatItLeft) {
  // The shell leaves a background process behind and exits with 3.
  auto job = spawn_bounded_process(command("/bin/sh", {"-c", "sleep 99 & exit 3"}), "The shell");
  ASSERT_TRUE(job);
  int group = job->process_id();
  EXPECT_EQ(job->wait_for_exit(), 3);
  EXPECT_EQ(job->exit_code_if_ended(), 3);
  EXPECT_FALSE(live_members(group).empty());
  EXPECT_EQ(job->stop(), 3);
  EXPECT_TRUE(group_ends(group));
}

TEST(JobProcess, StopFromAnotherThreadReleasesAWaiter) {
  auto job = spawn_bounded_process(command("/bin/sleep", {"99"}), "Sleep");
  ASSERT_TRUE(job);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    job->stop();
  });
  EXPECT_EQ(job->wait_for_exit(), kStoppedExitCode);
  stopper.join();
}

TEST(JobProcess, PipesCarryInputAndOutputAndTheEnvironmentIsOnlyWhatWasGiven) {
  auto prepared = command("/bin/sh", {"-c", "cat; env >&2"});
  prepared.environment.clear();
  prepared.set_environment("ELVAST_JOB", "0");
  prepared.set_environment("TERM", "dumb");
  prepared.set_environment("ELVAST_JOB", "1");
  prepared.standard_input = StreamMode::pipe;
  prepared.standard_output = StreamMode::pipe;
  prepared.standard_error = StreamMode::pipe;
  auto job = spawn_bounded_process(std::move(prepared), "The shell");
  ASSERT_TRUE(job);
  auto input = job->take_standard_input();
  auto output = job->take_standard_output();
  auto error = job->take_standard_error();
  ASSERT_TRUE(input.valid() && output.valid() && error.valid());
  EXPECT_FALSE(job->take_standard_input().valid());

  ASSERT_TRUE(input.write_all("hello\n"));
  input.reset();
  EXPECT_EQ(read_all(output), "hello\n");
  std::istringstream lines(read_all(error));
  std::vector<std::string> variables;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("PWD=")) variables.push_back(line);  // the shell's own
  }
  EXPECT_THAT(variables, UnorderedElementsAre("ELVAST_JOB=1", "TERM=dumb"));
  EXPECT_EQ(job->wait_for_exit(), 0);
}

TEST(JobProcess, ChildIsBoundedAndSeesOnlyItsOwnDescriptors) {
  // Descriptors this process leaked without close-on-exec must not reach it.
  TempFolder folder;
  auto marker = folder / "leaked";
  int leaked_file = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);
  int leaked_pipe[2];
  ASSERT_GE(leaked_file, 0);
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  ::signal(SIGPIPE, SIG_IGN);
  auto prepared = command("/bin/sleep", {"99"});
  prepared.standard_output = StreamMode::pipe;
  auto job = spawn_bounded_process(std::move(prepared), "Sleep");
  for (int fd : {leaked_file, leaked_pipe[0], leaked_pipe[1]}) ::close(fd);
  ASSERT_TRUE(job);
  int pid = job->process_id();

  // The program's own loader may hold a file open for a moment, so this looks
  // at what the descriptors are rather than at how many there are.
  std::map<std::string, std::string> targets;
  for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
    std::error_code gone;
    targets[entry.path().filename()] = std::filesystem::read_symlink(entry.path(), gone).string();
  }
  EXPECT_EQ(targets["0"], "/dev/null");
  EXPECT_TRUE(targets["1"].starts_with("pipe:"));
  EXPECT_EQ(targets["2"], "/dev/null");
  for (const auto& [fd, target] : targets) {
    if (fd == "0" || fd == "1" || fd == "2") continue;
    EXPECT_FALSE(target.starts_with("pipe:") || target == marker.string()) << fd << " -> " << target;
  }

  EXPECT_EQ(stat_field(pid, 5), pid) << "own process group";
  EXPECT_EQ(stat_field(pid, 6), pid) << "own session";
  EXPECT_EQ(stat_field(pid, 7), 0) << "no controlling terminal";
  auto limits = read_text_file(fmt::format("/proc/{}/limits", pid));
  const auto data_bytes = job_data_limit(JobLimits{.memory_bytes = kJobMemoryLimitBytes});
  const std::string data_limit = data_bytes == RLIM_INFINITY ? "unlimited" : std::to_string(data_bytes);
  EXPECT_THAT(limits, ::testing::ContainsRegex(fmt::format("Max data size +{0} +{0}", data_limit)));
  EXPECT_THAT(limits, ::testing::ContainsRegex("Max core file size +0 +0"));
  auto status = read_text_file(fmt::format("/proc/{}/status", pid));
  // Only SIGPIPE is checked: signals the C library reserves for itself (32,
  // 33) cannot be reset by the child and may arrive ignored from whoever
  // started the test.
  auto ignored_at = status.find("SigIgn:\t");
  ASSERT_NE(ignored_at, std::string::npos);
  auto ignored = std::stoull(status.substr(ignored_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE is not ignored in the child";
  ::signal(SIGPIPE, SIG_DFL);
}

TEST(JobProcess, PassedDescriptorsArriveAtTheirNumbers) {
  auto channel = make_pipe();
  ASSERT_TRUE(channel);
  auto prepared = command("/bin/sh", {"-c", "echo through-four >&4"});
  prepared.passed_descriptors.emplace_back(4, std::move(channel->write_end));
  auto job = spawn_bounded_process(std::move(prepared), "The shell");
  ASSERT_TRUE(job);
  EXPECT_EQ(read_all(channel->read_end), "through-four\n");
  EXPECT_EQ(job->wait_for_exit(), 0);
}

TEST(JobProcess, ChildOutlivesTheThreadThatStartedIt) {
  std::optional<JobProcess> job;
  std::thread([&] { job.emplace(*spawn_bounded_process(command("/bin/sleep", {"99"}), "Sleep")); }).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(job->exit_code_if_ended(), std::nullopt);
  EXPECT_EQ(job->stop(), kStoppedExitCode);
}

// The job's program prints the id of a descendant that left its session and
// group; each way of ending the job must end that descendant too.
TEST(JobProcess, EndsDescendantsThatLeftTheGroup) {
  struct Case {
    std::string script;
    bool program_exits;
  };
  const Case cases[] = {
      {"setsid sleep 99 & echo $!; sleep 99", false},
      {"setsid sleep 99 & echo $!", true},  // the program is gone when the stop comes
      {"sh -c 'sleep 99 & echo $!'; sleep 99", false},  // an orphan, handed on
  };
  for (const auto& [script, program_exits] : cases) {
    auto prepared = command("/bin/sh", {"-c", script});
    prepared.standard_output = StreamMode::pipe;
    auto job = spawn_bounded_process(std::move(prepared), "The shell");
    ASSERT_TRUE(job);
    auto output = job->take_standard_output();
    char text[32] = {};
    ASSERT_GT(output.read_some({text, sizeof text - 1}).value_or(0), 0u);
    const int escaped = std::atoi(text);
    ASSERT_GT(escaped, 0);
    if (program_exits) {
      EXPECT_EQ(job->wait_for_exit(), 0);
    }
    EXPECT_EQ(job->stop(), program_exits ? 0 : kStoppedExitCode) << script;
    EXPECT_TRUE(process_ends(escaped)) << script;
    EXPECT_EQ(read_all(output), "") << "the output pipe is closed once the job has ended";
  }
  EXPECT_FALSE(has_unreaped_children());
}

// The live processes whose environment holds `marker`, which every process a
// job starts inherits.
std::vector<int> processes_marked(const std::string& marker) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_text_file(entry.path() / "environ").find(marker) == std::string::npos) continue;
    const std::string stat = read_text_file(entry.path() / "stat");
    const auto name_end = stat.rfind(')');
    if (name_end != std::string::npos && stat[name_end + 2] != 'Z') found.push_back(std::stoi(name));
  }
  return found;
}

// The tasks (threads included) an account runs now: the kernel's count of
// processes, which bounds a fork bomb, is of the whole account, whose other
// programs (browsers of tests running beside this one) take from it too.
std::size_t tasks_of(uid_t account) {
  std::size_t tasks = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string status = read_text_file(entry.path() / "status");
    const auto uid = status.find("\nUid:\t");
    const auto threads = status.find("\nThreads:\t");
    if (uid == std::string::npos || threads == std::string::npos) continue;
    if (std::strtoul(status.c_str() + uid + 6, nullptr, 10) != account) continue;
    tasks += std::strtoul(status.c_str() + threads + 10, nullptr, 10);
  }
  return tasks;
}

// Hostile jobs with no control group to hold them, so that the keeper alone
// must end them: a fork bomb, and processes that ignore every polite signal
// from a session of their own after a double fork. Each runs in a user
// namespace as an unprivileged account, bounded to a few hundred processes
// by the kernel's count of that namespace's, and a stop leaves none of them.
TEST(JobProcess, AStopLeavesNothingOfAHostileJobBehind) {
  const pid_t trial = ::fork();
  ASSERT_GE(trial, 0);
  if (trial == 0) ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 0 : 1);
  int trial_status = 0;
  ::waitpid(trial, &trial_status, 0);
  if (!WIFEXITED(trial_status) || WEXITSTATUS(trial_status) != 0) {
    GTEST_SKIP() << "no user namespace can be made here, so the hostile jobs are not run";
  }
  // A bomb that meets its limit can die out as fast as it grew, each shell
  // that cannot fork ending: the sleepers it starts first keep the job alive
  // and countable however the bomb fares on a busy computer. Each job outlives
  // the check, so that its stop, which on busy cores can take a while against
  // the bomb, never finds it ended on its own.
  const std::vector<std::string> scripts = {
      "for i in 1 2 3 4 5 6 7 8; do sleep 99 & done; f() { f | f & }; f; sleep 99",
      R"(trap '' TERM HUP INT QUIT; (setsid sh -c "trap '' TERM HUP INT QUIT; while :; do sleep 1; done" &); )"
      R"((sh -c 'sh -c "trap \"\" TERM; exec sleep 99" &' &); sleep 99)",
  };
  // As root the jobs run as an account of this test's own, which no other
  // check's hostile commands share (they run as nobody), so the room the
  // kernel gives them is theirs alone.
  const uid_t hostile_account = 2'000'000'000u + static_cast<uid_t>(::getpid());
  int row = 0;
  for (const std::string& script : scripts) {
    const std::string marker = fmt::format("hostile-job-{}-{}", ::getpid(), row++);
    // The kernel counts the processes of the whole account, and an ordinary
    // user's account is shared with whatever else it runs: a browser or a
    // check that starts beside the job can take the room measured for it, and
    // the bomb then cannot grow at all. Such a start is tried once more,
    // measured anew.
    auto start_hostile_job = [&] {
      std::vector<std::string> arguments;
      if (::geteuid() == 0) {
        const std::string id = std::to_string(hostile_account);
        arguments = {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", "/usr/bin/prlimit"};
      }
      const std::size_t room = tasks_of(::geteuid() == 0 ? hostile_account : ::getuid()) + 500;
      arguments.insert(arguments.end(), {fmt::format("--nproc={}", room), "--", "/usr/bin/unshare", "--user", "--",
                                         "/bin/sh", "-c", script});
      auto prepared = command(::geteuid() == 0 ? "/usr/bin/setpriv" : "/usr/bin/prlimit", std::move(arguments));
      prepared.set_environment("ELVAST_TEST_MARKER", marker);
      prepared.standard_error = StreamMode::null;
      auto job = start_bounded_process(std::move(prepared));
      // A second to grow, and more on a busy computer before it counts as started.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
           job && processes_marked(marker).size() <= 2 && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return job;
    };
    auto job = start_hostile_job();
    ASSERT_TRUE(job) << job.error().reason;
    if (processes_marked(marker).size() <= 2) {
      EXPECT_EQ(job->stop(), kStoppedExitCode) << script;
      job = start_hostile_job();
      ASSERT_TRUE(job) << job.error().reason;
    }
    EXPECT_GT(processes_marked(marker).size(), 2u) << "the job did not start: " << script;
    auto stopped = std::async(std::launch::async, [&] { return job->stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready) << script;
    EXPECT_EQ(stopped.get(), kStoppedExitCode) << script;
    const std::vector<int> left = processes_marked(marker);
    EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the stop: " << script;
    for (int process : left) ::kill(process, SIGKILL);
  }
  EXPECT_FALSE(has_unreaped_children());
}

// The job's program runs as the same account as its keeper and can hold the
// keeper still: stop it, or trace it and never let it go on. A stop must end
// the job all the same, the descendant that left its session included,
// rather than wait for a keeper that cannot run.
TEST(JobProcess, AStopEndsAJobThatHoldsItsKeeperStill) {
  const std::string traced = fmt::format(
      "setsid sleep 99 & echo $!; exec perl -e 'syscall({}, {}, getppid(), 0, 0) == 0 or die \"ptrace: $!\"; sleep 99'",
      SYS_ptrace, PTRACE_ATTACH);
  for (const std::string& script : {std::string("setsid sleep 99 & echo $!; kill -STOP $PPID; sleep 99"), traced}) {
    auto prepared = command("/bin/sh", {"-c", script});
    prepared.standard_output = StreamMode::pipe;
    auto job = spawn_bounded_process(std::move(prepared), "The shell");
    ASSERT_TRUE(job);
    const int keeper = static_cast<int>(stat_field(job->process_id(), 4));
    auto output = job->take_standard_output();
    char text[32] = {};
    ASSERT_GT(output.read_some({text, sizeof text - 1}).value_or(0), 0u);
    const int escaped = std::atoi(text);
    ASSERT_GT(escaped, 0);
    bool held = false;
    for (int attempt = 0; attempt < 500 && !held; ++attempt) {
      const auto stat = read_text_file(fmt::format("/proc/{}/stat", keeper));
      held = stat.rfind(')') != std::string::npos && std::tolower(stat[stat.rfind(')') + 2]) == 't';
      if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(held) << script;

    auto stopped = std::async(std::launch::async, [&] { return job->stop(); });
    const bool in_time = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(in_time) << "the stop waited for a keeper held still: " << script;
    if (!in_time) ::kill(keeper, SIGKILL);
    EXPECT_EQ(stopped.get(), kStoppedExitCode) << script;
    EXPECT_TRUE(process_ends(escaped)) << script;
    ::kill(escaped, SIGKILL);
  }
  EXPECT_FALSE(has_unreaped_children());
}

// A program that dies without stopping its jobs (a crash, or `kill -9` of its
// whole group) leaves none of their processes behind, not even one in a
// session of its own.
TEST(JobProcess, JobEndsWithTheProgramThatStartedIt) {
  auto report = make_pipe();
  ASSERT_TRUE(report);
  pid_t program = ::fork();
  if (program == 0) {
    ::setpgid(0, 0);
    auto prepared = command("/bin/sh", {"-c", "setsid sleep 99 & echo $!; sleep 99"});
    prepared.standard_output = StreamMode::pipe;
    auto job = spawn_bounded_process(std::move(prepared), "The shell");
    int pids[2] = {-1, -1};
    if (job) {
      pids[0] = job->process_id();
      char text[32] = {};
      auto output = job->take_standard_output();
      if (output.read_some({text, sizeof text - 1})) pids[1] = std::atoi(text);
    }
    ignore_failure(report->write_end.write_all({reinterpret_cast<const char*>(pids), sizeof pids}),
                   "the parent fails the test when the report does not come");
    ::pause();
    ::_exit(0);
  }
  report->write_end.reset();
  int pids[2] = {-1, -1};
  ASSERT_EQ(report->read_end.read_some({reinterpret_cast<char*>(pids), sizeof pids}), sizeof pids);
  ::kill(-program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  ASSERT_GT(pids[0], 0);
  ASSERT_GT(pids[1], 0);
  EXPECT_TRUE(process_ends(pids[0]));
  EXPECT_TRUE(process_ends(pids[1])) << "the process in a session of its own outlived the program";
}

// Where a pids control group can be had, the program and 63 processes it
// starts fill the job and the next start fails inside the job.
TEST(JobProcess, SixtyFifthProcessFailsWhereAGroupBoundsTheJob) {
  auto prepared = command("/bin/sh", {"-c", "for i in $(seq 63); do sleep 30 & done; echo full; /bin/true && echo ran"});
  prepared.limits.tasks = 64;
  prepared.standard_output = StreamMode::pipe;
  prepared.standard_error = StreamMode::pipe;
  auto job = spawn_bounded_process(std::move(prepared), "The shell");
  ASSERT_TRUE(job);
  ASSERT_EQ(job->limits().limits.front().kind, LimitKind::processes);
  if (!job->limits().limits.front().holds()) GTEST_SKIP() << "this computer gives no pids control group";
  auto output = job->take_standard_output();
  auto error = job->take_standard_error();
  EXPECT_EQ(job->wait_for_exit(), 2) << "the shell ends when it cannot start a process";
  job->stop();
  EXPECT_EQ(read_all(output), "full\n");
  EXPECT_THAT(read_all(error), HasSubstr("fork"));
}

TEST(JobProcess, StartFailuresAreSentencesAndLeaveNothingRunning) {
  TempFolder folder;
  struct Case {
    PreparedCommand prepared;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({command((folder / "missing").string(), {}),
                   "The tool could not be started (No such file or directory)."});
  cases.push_back({command(folder.path().string(), {}), "The tool could not be started (Permission denied)."});
  auto in_missing_folder = command("/bin/true", {});
  in_missing_folder.working_folder = folder / "gone";
  cases.push_back({std::move(in_missing_folder), "The tool could not be started (No such file or directory)."});
  cases.push_back({command("/bin/echo", {std::string("a\0b", 3)}),
                   "The tool could not be started (an argument contains a NUL character)."});
  auto bad_variable = command("/bin/true", {});
  bad_variable.environment.emplace_back("A=B", "c");
  cases.push_back({std::move(bad_variable), "The tool could not be started (an environment variable cannot be passed)."});

  for (auto& [prepared, message] : cases) {
    auto job = spawn_bounded_process(std::move(prepared), "The tool");
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error(), api_error(503, message));
    EXPECT_FALSE(has_unreaped_children());
  }
}

}  // namespace
}  // namespace elvast
