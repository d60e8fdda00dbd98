/*
 * Checks the command built for the player, the wait for its end, and the verdict of a trial start.
 * The command tests only build a `PreparedCommand` from a fixed launch and a made-up environment,
 * so they start nothing. The process tests run short shell scripts in the player's place and read
 * their state from `/proc`, which ties them to Linux. The trial tests write a signed pack, run a
 * helper program as the player through `trial_start_pack`, and compare the resulting text.
 */
#include "games/player/player_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/temp_folder.h"
#include "core/test_support.h"
#include "games/player/trial_start.h"
#include "games/store/test_pack_folder.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

// The lambda keeps its own copy of the map, so the lookup stays usable after the argument is gone.
// A name not in the map answers nullopt, like an unset variable.
EnvironmentLookup environment_of(std::map<std::string, std::string> variables) {
  return [variables](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

// The common launch that tests copy and change. Autoplay, screenshot and headless keep their
// defaults, so a test sees those options only when it sets them. The x of -8 checks that a
// negative position keeps its sign.
PlayerLaunch play_launch() {
  PlayerLaunch launch;
  launch.placement = PlayerPlacement{0, -8, 0, 1280, 720};
  launch.pack = "/data/packs/room/versions/3/room.pck";
  launch.status = "/data/run/status.json";
  launch.save = "/data/saves/accounts/a/room";
  launch.log = "/data/run/player.log";
  return launch;
}

TEST(PlayerCommand, PassesOnlyTheAllowedVariablesAndItsOwnPath) {
  const auto command = player_command(PlayerSettings{"/opt/player", std::nullopt}, play_launch(),
                                      environment_of({{"HOME", "/home/p"}, {"PATH", "/evil"}, {"SECRET", "x"}}));
  EXPECT_EQ(command.program, fs::path("/opt/player"));
  // HOME passes through, the caller's PATH gives way to a fixed one, and SECRET is dropped. The
  // vectors are compared in order, so the order of the variables counts too.
  EXPECT_EQ(command.environment,
            (std::vector<std::pair<std::string, std::string>>{{"HOME", "/home/p"}, {"PATH", "/usr/bin:/bin"}}));
  // The working folder is the parent of the save folder: `/data/saves/accounts/a/room` gives
  // `/data/saves/accounts/a`.
  EXPECT_EQ(command.working_folder, fs::path("/data/saves/accounts/a"));
  EXPECT_EQ(command.standard_input, StreamMode::null);
  EXPECT_EQ(command.standard_output, StreamMode::null);
}

// The room finds the player's window only on an X server.
TEST(PlayerCommand, APlayerThatCouldUseWaylandOrXGetsTheXServer) {
  using Variables = std::vector<std::pair<std::string, std::string>>;
  const auto environment = [](std::map<std::string, std::string> variables) {
    return player_command(PlayerSettings{"/opt/player", std::nullopt}, play_launch(), environment_of(std::move(variables)))
        .environment;
  };
  // With both displays on offer the Wayland one is withheld, which leaves the player only X to
  // choose.
  EXPECT_EQ(environment({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":1"}}),
            (Variables{{"DISPLAY", ":1"}, {"PATH", "/usr/bin:/bin"}}));
  // With Wayland alone the variable must stay, or the player would be told of no display at all.
  EXPECT_EQ(environment({{"WAYLAND_DISPLAY", "wayland-0"}}), (Variables{{"WAYLAND_DISPLAY", "wayland-0"}, {"PATH", "/usr/bin:/bin"}}));
}

TEST(PlayerCommand, ThePlayLaunchPlacesTheWindowAndNeverRunsHeadless) {
  const auto command = player_command(PlayerSettings{"/opt/player", 30}, play_launch(), environment_of({}));
  // The whole list is compared, so an extra `--headless` would fail here as well. The program's
  // own `--elvast-` options must follow the `--` separator.
  EXPECT_EQ(command.arguments,
            (std::vector<std::string>{"--log-file", "/data/run/player.log", "--max-fps", "30", "--wid", "0", "--position",
                                      "-8,0", "--resolution", "1280x720", "--",
                                      "--elvast-pack=/data/packs/room/versions/3/room.pck",
                                      "--elvast-status=/data/run/status.json", "--elvast-save=/data/saves/accounts/a/room"}));
  PlayerLaunch tiny = play_launch();
  // Both sides are raised to the smallest size separately: width 10 and height 0 give `64x64`.
  tiny.placement->width = 10;
  tiny.placement->height = 0;
  tiny.autoplay = 2;
  tiny.screenshot = "/tmp/shot.png";
  const auto args = player_command(PlayerSettings{"/opt/player", std::nullopt}, tiny, environment_of({})).arguments;
  EXPECT_EQ(std::find(args.begin(), args.end(), "--max-fps"), args.end());
  EXPECT_EQ(*(std::find(args.begin(), args.end(), "--resolution") + 1), "64x64");
  // Autoplay comes before the screenshot at the end of the list, and the float 2 is written
  // without a fraction.
  EXPECT_EQ(args[args.size() - 2], "--elvast-autoplay=2");
  EXPECT_EQ(args.back(), "--elvast-screenshot=/tmp/shot.png");
}

TEST(PlayerCommand, WithoutAPlacementThePlayerPlacesItself) {
  PlayerLaunch launch = play_launch();
  launch.placement.reset();
  launch.autoplay = 0.5f;
  launch.headless = true;
  const auto args = player_command(PlayerSettings{"/opt/player", std::nullopt}, launch, environment_of({})).arguments;
  EXPECT_EQ(args.front(), "--headless");
  // These three options all come from the placement, so they must disappear together when it is
  // reset.
  for (const char* absent : {"--wid", "--position", "--resolution"}) EXPECT_EQ(std::find(args.begin(), args.end(), absent), args.end());
  EXPECT_EQ(args.back(), "--elvast-autoplay=0.5");
}

TEST(PlayerProcess, ExitTexts) {
  // A small code is written in decimal, while a large one such as 0xc0000005 is written in hex.
  EXPECT_EQ(exit_text(3), "exit code: 3");
  EXPECT_EQ(exit_text(0xc0000005u), "exit code: 0xc0000005");
  // The signed code -1073741819 has the same 32 bits as 0xc0000005. Casting back to the signed
  // value shows that no bit was lost.
  EXPECT_EQ(static_cast<std::int32_t>(exit_code_bits(-1073741819)), -1073741819);
}

PreparedCommand shell_command(std::string script) {
  PreparedCommand command;
  command.program = "/bin/sh";
  command.arguments = {"-c", std::move(script)};
  return command;
}

TEST(PlayerProcess, AnEndedPlayerAnswersItsCodeEvenPastTheLimit) {
  auto player = spawn_bounded_process(shell_command("exit 7"), "test").value();
  // Waiting here first makes sure the code is ready. With a limit of 0 ms the call must then look
  // for an ended player before it gives up on time.
  player.wait_for_exit();
  EXPECT_EQ(wait_for_player_exit(player, std::chrono::milliseconds(0)), 7u);
}

TEST(PlayerProcess, APlayerStillRunningAtTheLimitIsStopped) {
  auto player = spawn_bounded_process(shell_command("sleep 30"), "test").value();
  // Time on this clock moves only when the test moves it, so the 500 ms limit does not depend on
  // the machine's speed.
  ManualClock clock;
  // One poll of 50 ms has begun; moving past the deadline ends the wait.
  std::thread advance([&] {
    // The advance waits until the other thread sleeps, because moving the clock before the wait
    // has begun could shift its deadline too. 600 ms is past the 500 ms limit.
    if (clock.wait_for_sleeps(1)) clock.advance(std::chrono::milliseconds(600));
  });
  EXPECT_EQ(wait_for_player_exit(player, std::chrono::milliseconds(500), clock), std::nullopt);
  // The thread uses the clock by reference and must be joined before either goes away; destroying
  // a joinable thread ends the program.
  advance.join();
  // The stop code shows that the process was really ended, not just left behind when the wait gave
  // up.
  EXPECT_EQ(player.exit_code_if_ended(), kStoppedExitCode);
}

// A line of a process's /proc limits, e.g. "Max data size".
std::string limit_line(const std::string& pid, std::string_view name) {
  // `pid` may also be "self", which reads the test's own limits. The result is empty when no line
  // starts with the name.
  std::ifstream limits("/proc/" + pid + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.starts_with(name)) return line;
  }
  return {};
}

// The player is bound only to end with the program: it gets no memory bound
// of its own, neither a group's nor the data size that stands in for one.
TEST(PlayerProcess, ThePlayerHasNoMemoryBoundOfItsOwn) {
  TempFolder folder;
  const fs::path program = folder.path() / "player";
  // The temporary stream closes at the end of this statement, which matters because Linux refuses
  // to run a file still open for writing. `exec` keeps the process id and changes the process name
  // to "sleep".
  std::ofstream(program) << "#!/bin/sh\nexec /bin/sleep 30\n";
  fs::permissions(program, fs::perms::owner_all);
  fs::create_directories(folder.path() / "save");
  PlayerLaunch launch;
  launch.pack = folder.path() / "room.pck";
  launch.status = folder.path() / "status.json";
  launch.save = folder.path() / "save";
  auto player = spawn_player(PlayerSettings{program, std::nullopt}, launch);
  ASSERT_TRUE(player) << player.error();
  for (const auto& limit : player->limits().limits) EXPECT_NE(limit.kind, LimitKind::memory);
  const std::string pid = std::to_string(player->process_id());
  // Limits are read only once the name is "sleep", so they are those of the running program and
  // not of a step on the way there.
  ASSERT_TRUE(testing::eventually([&] {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "sleep";
  }));
  // A child inherits its parent's limits, so a line equal to the test's own means that no separate
  // data size was set.
  EXPECT_EQ(limit_line(pid, "Max data size"), limit_line("self", "Max data size"));
  // A group of its own, where one is made, holds no memory bound either.
  const auto group_of = [](const std::string& who) {
    std::ifstream groups("/proc/" + who + "/cgroup");
    for (std::string line; std::getline(groups, line);) {
      // The cgroup v2 entry looks like `0::/some/group`. Dropping three characters leaves a path
      // that can be appended to `/sys/fs/cgroup`.
      if (line.starts_with("0::")) return line.substr(3);
    }
    return std::string();
  };
  const std::string group = group_of(pid);
  // A group shared with the test is skipped, since any bound on it was set from outside and says
  // nothing about the player.
  if (!group.empty() && group != group_of("self")) {
    std::ifstream bound("/sys/fs/cgroup" + group + "/memory.max");
    std::string value;
    if (std::getline(bound, value)) {
      EXPECT_EQ(value, "max") << group;
    }
  }
  player->stop();
}

// The pack and the trial folder are siblings under one temporary folder. They must stay apart,
// because `trial_start_pack` empties its folder before the player loads the pack.
class TrialStartTest : public ::testing::Test {
 protected:
  // A pack signed as `version` whose stand-in player follows `script`.
  TrialPack pack(std::string_view script, std::uint64_t version = 7) {
    const fs::path folder = data_ / "pack";
    const auto manifest = testing::write_pack_folder(signer_, folder, version, testing::scripted_pack(script));
    return TrialPack{folder / manifest.file, version};
  }
  std::string outcome(const TrialPack& trial, std::chrono::milliseconds limit = kTrialStartLimit) {
    // A pass and a failure both become one text, so a test can state either outcome in a single
    // comparison.
    auto status = trial_start_pack(settings_, trial, data_ / "check", limit);
    return status ? "passes at version " + std::to_string(status->pack.version) : status.error();
  }

  testing::TestSigner signer_;
  TempFolder data_;
  PlayerSettings settings_{elvast::testing::helper_program("fake_games_player"), 60};
};

TEST_F(TrialStartTest, APackThatPlaysSavesAndEndsPasses) {
  EXPECT_EQ(outcome(pack("{}")), "passes at version 7");
  // The save and the log are still there after the trial, so a failed start can be looked into.
  EXPECT_TRUE(fs::exists(data_ / "check" / "save" / "save.json"));
  EXPECT_TRUE(fs::exists(data_ / "check" / "player.log"));
}

TEST_F(TrialStartTest, GivesTheFirstReasonThatApplies) {
  const struct {
    const char* script;
    std::string reason;
  } cases[] = {
      {R"({"noStatus":true})", "it exited (exit code: 0) without reporting ready"},
      {R"({"crash":true})", "it exited (exit code: 139) without reporting ready"},
      {R"({"exit":3})", "it exited with exit code: 3"},
      {R"({"state":"ready"})", "it did not finish its start check"},
      {R"({"contract":2})", "it did not finish its start check"},
      {R"({"saved":false})", "it could not write its save (unknown error)"},
      {R"({"saved":false,"saveError":"disk full"})", "it could not write its save (disk full)"},
      {R"({"version":6})", "it reports version 6 but was signed as version 7"},
  };
  // Each script is signed as version 7, so only the last one disagrees, with 6. Code 139 is 128 +
  // 11, the usual form for an end by signal 11. The crash leaves no status, while exit code 3
  // comes with one, which is why their texts differ.
  for (const auto& c : cases) EXPECT_EQ(outcome(pack(c.script)), c.reason) << c.script;
}

TEST_F(TrialStartTest, APlayerThatNeverEndsIsStoppedAtTheLimit) {
  // This runs on the system clock, so the test really takes about the second it allows.
  EXPECT_EQ(outcome(pack(R"({"hang":true})"), std::chrono::seconds(1)), "no answer within 1 seconds");
}

TEST_F(TrialStartTest, APlayerThatCannotStartSaysWhy) {
  settings_.path = data_ / "missing-player";
  EXPECT_EQ(outcome(pack("{}")), "the player could not start (No such file or directory)");
}

}  // namespace
}  // namespace elvast
