#include "platform/job_placement.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "platform/job_process.h"
#include "platform/process_identity.h"
#include "platform/test_process_state.h"
#include "platform/test_user_manager.h"

namespace elvast {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeUserManager;
using testing::PrivateSessionBus;

constexpr JobLimits kRunLimits{.tasks = 64, .memory_bytes = kJobMemoryLimitBytes, .cpus = 0};

PreparedCommand bounded_shell(std::string script, JobLimits limits = kRunLimits) {
  PreparedCommand prepared;
  prepared.program = "/bin/sh";
  prepared.arguments = {"-c", std::move(script)};
  prepared.set_environment("PATH", "/usr/bin:/bin");
  prepared.limits = limits;
  return prepared;
}

std::vector<LimitHolder> holders(const JobLimitsReport& report) {
  std::vector<LimitHolder> found;
  for (const auto& limit : report.limits) found.push_back(limit.holder);
  return found;
}

std::vector<std::string> reasons(const JobLimitsReport& report) {
  std::vector<std::string> found;
  for (const auto& limit : report.limits) found.push_back(limit.why_not);
  return found;
}

TEST(JobPlacement, ScopeNamesTellTheJob) {
  EXPECT_EQ(scope_unit_name("Claude Code", 42), "elvast-claude-code-42.scope");
  EXPECT_EQ(scope_unit_name("The browser", 7), "elvast-the-browser-7.scope");
  EXPECT_EQ(scope_unit_name("npm / ß", 3), "elvast-npm-3.scope");
  EXPECT_EQ(scope_unit_name("", 9), "elvast-9.scope");
}

// The job asks the person's service manager for a scope just as
// `systemd-run --user --scope` does, and the program runs only once it is in
// it: its first words already come from inside the scope's groups.
TEST(JobPlacement, TheUserManagerMakesTheScopeBeforeTheProgramRuns) {
  FakeUserManager manager;
  ASSERT_TRUE(manager.ready());
  auto prepared = bounded_shell("cat /proc/self/cgroup; sleep 30");
  prepared.standard_output = StreamMode::pipe;
  auto job = spawn_bounded_process(std::move(prepared), "Claude Code");
  ASSERT_TRUE(job) << job.error().message;
  const std::string unit = fmt::format("elvast-claude-code-{}.scope", job->process_id());

  const auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["method"], "StartTransientUnit");
  EXPECT_EQ(calls[0]["unit"], unit);
  EXPECT_EQ(calls[0]["mode"], "fail");
  const Json& properties = calls[0]["properties"];
  EXPECT_EQ(properties["PIDs"], Json::array({job->process_id()}));
  EXPECT_EQ(properties["TasksMax"], 64);
  EXPECT_EQ(properties["MemoryMax"], kJobMemoryLimitBytes);
  EXPECT_EQ(properties["MemorySwapMax"], 0);
  EXPECT_EQ(properties["Description"], "Elvast: Claude Code");
  EXPECT_FALSE(properties.contains("CPUQuotaPerSecUSec"));

  const auto& report = job->limits();
  if (JobCgroup::available()) {
    // The fake made the scope's groups for real, as a manager does.
    EXPECT_THAT(holders(report), ElementsAre(LimitHolder::service_manager, LimitHolder::service_manager));
    auto output = job->take_standard_output();
    char text[4096] = {};
    ASSERT_GT(output.read_some({text, sizeof text - 1}).value_or(0), 0u);
    EXPECT_THAT(std::string(text), HasSubstr("/" + unit + "\n")) << "the program ran before it was in its scope";
  } else {
    // A scope that holds nothing (the fake cannot make groups here) is told
    // as such, and nothing else could hold the limits.
    EXPECT_THAT(reasons(report),
                ElementsAre("The limit of 64 processes does not apply: your service manager does not bound the "
                            "number of your programs' processes, and this computer lets Elvast make no control "
                            "group of its own.",
                            "The 4 GiB memory limit holds only for each process on its own: your service manager "
                            "does not bound your programs' memory, and this computer lets Elvast make no control "
                            "group of its own."));
  }
  const int program = job->process_id();
  EXPECT_EQ(job->stop(), kStoppedExitCode);
  EXPECT_TRUE(process_ends(program));
}

// A sandbox asks for the processor time of its vCPUs as well.
TEST(JobPlacement, ProcessorTimeIsAskedAsAQuotaPerSecond) {
  FakeUserManager manager;
  ASSERT_TRUE(manager.ready());
  auto job = spawn_bounded_process(bounded_shell("sleep 30", {.tasks = 1024, .memory_bytes = 2048ull << 20, .cpus = 2}),
                                   "Sandbox");
  ASSERT_TRUE(job) << job.error().message;
  const auto calls = manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["properties"]["CPUQuotaPerSecUSec"], 2'000'000);
  EXPECT_EQ(calls[0]["properties"]["MemoryMax"], 2048ull << 20);
  if (JobCgroup::available()) {
    EXPECT_THAT(holders(job->limits()), ElementsAre(LimitHolder::service_manager, LimitHolder::service_manager,
                                                    LimitHolder::service_manager));
  } else {
    EXPECT_EQ(job->limits().limits.at(2).why_not,
              "The limit of 2 vCPUs does not apply: your service manager does not bound your programs' processor "
              "time, and this computer lets Elvast make no control group of its own.");
  }
}

// Where no manager makes the scope, Elvast's own groups hold what they can,
// and what none holds is told with the manager's part of the reason.
TEST(JobPlacement, WithoutAScopeTheOwnGroupsHoldOrTheReasonIsTold) {
  struct Case {
    std::string name;
    std::optional<std::string> answer;  // none: nothing owns the manager's name
    bool bus;
    std::string cause;
  };
  const Case cases[] = {
      {"refused", "refuse", true, "your service manager refused to make a group for it (Transient units are not allowed here)"},
      {"failed", "failed", true, "your service manager refused to make a group for it (its start ended as \"failed\")"},
      {"no manager", std::nullopt, true, "no service manager of yours answers on your session bus"},
      {"no bus", std::nullopt, false, "no session bus is open for your account"},
  };
  for (const auto& [name, answer, bus, cause] : cases) {
    SCOPED_TRACE(name);
    TempFolder runtime;
    EnvironmentOverride no_runtime_bus("XDG_RUNTIME_DIR", runtime.path().string());
    std::optional<EnvironmentOverride> no_bus;
    std::optional<PrivateSessionBus> empty_bus;
    std::optional<FakeUserManager> manager;
    if (answer) manager.emplace(testing::FakeUserManagerOptions{*answer, true});
    else if (bus) empty_bus.emplace();
    else no_bus.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

    auto job = spawn_bounded_process(bounded_shell("sleep 30"), "npm");
    ASSERT_TRUE(job) << job.error().message;
    if (manager) {
      EXPECT_EQ(manager->calls().size(), 1u);
    }
    if (JobCgroup::available()) {
      EXPECT_THAT(holders(job->limits()), ElementsAre(LimitHolder::control_group, LimitHolder::control_group));
    } else {
      EXPECT_THAT(reasons(job->limits()),
                  ElementsAre(fmt::format("The limit of 64 processes does not apply: {}, and this computer lets "
                                          "Elvast make no control group of its own.",
                                          cause),
                              fmt::format("The 4 GiB memory limit holds only for each process on its own: {}, and "
                                          "this computer lets Elvast make no control group of its own.",
                                          cause)));
    }
    job->stop();
  }
}

// A manager that takes the call and never finishes the job holds up no start
// for longer than the wait, and the starts after it not at all.
TEST(JobPlacement, AManagerThatNeverFinishesIsPassedOver) {
  FakeUserManager manager({.answer = "silent", .cgroups = false});
  ASSERT_TRUE(manager.ready());
  auto sleeper = start_bounded_process(bounded_shell("sleep 30"));
  ASSERT_TRUE(sleeper);
  const auto placement =
      JobPlacement::place(sleeper->process_id(), kRunLimits, "npm", std::chrono::milliseconds(300));
  EXPECT_EQ(manager.calls().size(), 1u);
  EXPECT_FALSE(placement->scope());
  if (JobCgroup::available()) {
    EXPECT_THAT(holders(placement->report()), ElementsAre(LimitHolder::control_group, LimitHolder::control_group));
  } else {
    EXPECT_THAT(placement->report().limits.at(0).why_not, HasSubstr(": your service manager did not answer in time, and"));
  }
  placement->end();
  sleeper->stop();
  // Nor is the next start held up by it: for a while the manager is not asked.
  auto next = spawn_bounded_process(bounded_shell("sleep 30"), "npm");
  ASSERT_TRUE(next);
  EXPECT_EQ(manager.calls().size(), 1u);
  EXPECT_EQ(holders(next->limits()), holders(placement->report()));
}

// Compute shows what a start would find, found by placing a process that
// runs nothing and goes at once with its groups.
TEST(JobPlacement, AProbeFindsWhatAStartFinds) {
  FakeUserManager manager;
  ASSERT_TRUE(manager.ready());
  const JobLimitsReport probed = probe_job_limits(kRunLimits, "Direct work");
  auto job = spawn_bounded_process(bounded_shell("sleep 30"), "npm");
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ(holders(probed), holders(job->limits()));
  EXPECT_EQ(reasons(probed), reasons(job->limits()));
  std::vector<Json> starts;
  for (const auto& call : manager.calls()) {
    if (call["method"] == "StartTransientUnit") starts.push_back(call);
  }
  ASSERT_EQ(starts.size(), 2u);
  const auto probe = starts[0]["properties"]["PIDs"][0].get<int>();
  EXPECT_EQ(starts[0]["unit"], fmt::format("elvast-direct-work-{}.scope", probe));
  EXPECT_TRUE(process_gone(probe)) << "the probe's process outlived it";
}

// The job's own program can kill its keeper (they run as the same account);
// then its groups end at once, with the daemon it left in a session of its
// own, and the job reports its end.
TEST(JobPlacement, TheKeepersDeathEndsItsGroup) {
  if (!JobCgroup::available()) GTEST_SKIP() << "no group can hold a job on this computer";
  for (bool with_manager : {true, false}) {
    SCOPED_TRACE(with_manager ? "in a scope" : "in Elvast's own groups");
    std::optional<FakeUserManager> manager;
    if (with_manager) manager.emplace();
    auto prepared = bounded_shell("setsid sleep 99 & echo $!; sleep 0.2; kill -9 $PPID; sleep 99");
    prepared.standard_output = StreamMode::pipe;
    auto job = spawn_bounded_process(std::move(prepared), "npm");
    ASSERT_TRUE(job) << job.error().message;
    EXPECT_EQ(job->limits().limits.at(0).holder,
              with_manager ? LimitHolder::service_manager : LimitHolder::control_group);
    auto output = job->take_standard_output();
    char text[32] = {};
    ASSERT_GT(output.read_some({text, sizeof text - 1}).value_or(0), 0u);
    const int daemon = std::atoi(text);
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(job->wait_for_exit(), kStoppedExitCode);
    EXPECT_TRUE(process_ends(daemon)) << "the daemon outlived its keeper";
    if (!process_ends(daemon)) ::kill(daemon, SIGKILL);
    job->stop();
  }
}

// Where no cgroup v2 group can be had, a v1 freezer holds the job still
// while every process it lists is killed, so that none forks meanwhile.
TEST(JobPlacement, AFreezerEndsAForkingJobWhereNoV2GroupCanBeHad) {
  auto prepared = bounded_shell("read go; for i in $(seq 300); do sleep 60 & done; echo started; wait");
  prepared.standard_input = StreamMode::pipe;
  prepared.standard_output = StreamMode::pipe;
  auto job = start_bounded_process(std::move(prepared));
  ASSERT_TRUE(job);
  const int group = job->process_id();
  JobCgroup frozen = JobCgroup::create(group, {}, false);
  if (frozen.empty()) GTEST_SKIP() << "this computer lets Elvast make no freezer group";
  ASSERT_TRUE(group_file(group, "freezer", "freezer.state").filename() == "freezer.state");
  auto input = job->take_standard_input();
  auto output = job->take_standard_output();
  ASSERT_TRUE(input.write_all("go\n"));
  char text[16] = {};
  ASSERT_GT(output.read_some({text, sizeof text - 1}).value_or(0), 0u);
  wait_for_members(group, 301);
  frozen.kill();
  EXPECT_TRUE(group_ends(group));
  frozen.end();
}

// The real limits on this computer's groups: a fork bomb and a memory hog in
// a bounded job are held at the job's figures. They run only as an
// unprivileged uid in namespaces of their own, never as this test's user.
TEST(JobPlacement, AForkBombAndAMemoryHogAreHeldAtTheirLimits) {
  if (::geteuid() != 0) GTEST_SKIP() << "the hostile commands run as an unprivileged uid only root can switch to";
  const auto hostile = [](const std::string& script, JobLimits limits) {
    PreparedCommand prepared;
    prepared.program = "/usr/bin/setpriv";
    prepared.arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/usr/bin/bwrap",
                          "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/", "--dev", "/dev",
                          "--proc", "/proc", "--tmpfs", "/tmp", "--", "/bin/sh", "-c", script};
    prepared.set_environment("PATH", "/usr/bin:/bin");
    prepared.limits = limits;
    return prepared;
  };
  for (bool with_manager : {false, true}) {
    SCOPED_TRACE(with_manager ? "in a scope" : "in Elvast's own groups");
    std::optional<FakeUserManager> manager;
    if (with_manager) manager.emplace();

    auto bomb = spawn_bounded_process(hostile("f() { f | f & }; f; sleep 30", {.tasks = 64}), "Fork bomb");
    ASSERT_TRUE(bomb) << bomb.error().message;
    ASSERT_TRUE(bomb->limits().limits.at(0).holds());
    const auto events = group_file(bomb->process_id(), "pids", "pids.events");
    const auto current = group_file(bomb->process_id(), "pids", "pids.current");
    std::uint64_t most = 0;
    for (int turn = 0; turn < 100 && number_after(read_text_file(events), "max") == 0; ++turn) {
      most = std::max<std::uint64_t>(most, std::stoull("0" + read_text_file(current)));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(number_after(read_text_file(events), "max"), 0u) << "no fork was refused";
    most = std::max<std::uint64_t>(most, std::stoull("0" + read_text_file(current)));
    EXPECT_LE(most, 64u);
    bomb->stop();

    // Two processes of 200 MiB each fit their own data limit, not the job's
    // 256 MiB together.
    constexpr std::uint64_t kLimit = 256ull << 20;
    auto hog = spawn_bounded_process(
        hostile("for i in 1 2; do dd if=/dev/zero bs=200M count=1 2>/dev/null | sleep 2 & done; wait",
                {.memory_bytes = kLimit}),
        "Memory hog");
    ASSERT_TRUE(hog) << hog.error().message;
    ASSERT_TRUE(hog->limits().limits.at(0).holds());
    auto peak = group_file(hog->process_id(), "memory", "memory.max_usage_in_bytes");
    auto kills = group_file(hog->process_id(), "memory", "memory.oom_control");
    if (peak.empty()) {
      peak = group_file(hog->process_id(), "memory", "memory.peak");
      kills = group_file(hog->process_id(), "memory", "memory.events");
    }
    EXPECT_EQ(hog->wait_for_exit(), 0);
    EXPECT_GT(number_after(read_text_file(kills), "oom_kill"), 0u) << "no process was held at the job's memory";
    EXPECT_LE(std::stoull("0" + read_text_file(peak)), kLimit);
    hog->stop();
  }
}

}  // namespace
}  // namespace elvast
