#include "devices/host/host_platform.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "core/agent_folders.h"
#include "core/temp_folder.h"
#include "platform/job_cgroup.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

void make_program(const fs::path& file, bool executable = true) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n";
  ::chmod(file.c_str(), executable ? 0755 : 0644);
}

TEST(LinuxHostPlatform, FindsCatalogueProgramsOnPathThenInTheHomeAndFixedFolders) {
  TempFolder folder;
  make_program(folder / "first/git");
  make_program(folder / "second/git");
  make_program(folder / "second/nodejs");
  make_program(folder / "home/.cargo/bin/cargo");
  make_program(folder / "fixed/python3");
  make_program(folder / "first/npm", false);  // not executable
  fs::create_directories(folder / "first/npx");  // a folder is passed over
  make_program(folder / "first/codex");
  LinuxHostOptions options;
  options.path_variable = "relative:" + (folder / "first").string() + "::" + (folder / "second").string();
  options.home = folder / "home";
  options.fixed_folders = {folder / "fixed"};
  auto host = make_linux_host_platform(std::move(options));
  EXPECT_EQ(host->platform_name(), "linux");
  EXPECT_EQ(host->find_program("git"), folder / "first/git");
  EXPECT_EQ(host->find_program("node"), folder / "second/nodejs");
  EXPECT_EQ(host->find_program("cargo"), folder / "home/.cargo/bin/cargo");
  EXPECT_EQ(host->find_program("python"), folder / "fixed/python3");
  EXPECT_EQ(host->find_program("npm"), std::nullopt);
  EXPECT_EQ(host->find_program("npx"), std::nullopt);
  EXPECT_EQ(host->find_program("codex"), std::nullopt);  // not a catalogue key
  EXPECT_EQ(host->find_program("cmd"), std::nullopt);
}

// A program outside every agent folder that is a link into one (a program
// installed in a granted folder and linked onto the search path) runs what
// the agent may have put there, so it is passed over like one inside.
TEST(LinuxHostPlatform, PassesOverALinkIntoAFolderAnAgentMayWrite) {
  TempFolder folder;
  make_program(folder / "grant/tool/claude.js");
  fs::create_directories(folder / "bin");
  fs::create_symlink(folder / "grant/tool/claude.js", folder / "bin/claude");
  make_program(folder / "system/claude");
  LinuxHostOptions options;
  options.path_variable = (folder / "bin").string() + ":" + (folder / "system").string();
  options.home = folder / "home";
  options.fixed_folders = {};
  auto host = make_linux_host_platform(std::move(options));
  EXPECT_EQ(host->find_program("claude"), folder / "bin/claude");
  AgentFolderSource grants([&] { return std::vector<fs::path>{folder / "grant"}; });
  EXPECT_EQ(host->find_program("claude"), folder / "system/claude");
  EXPECT_TRUE(lies_in_agent_folder(folder / "bin/claude"));
}

TEST(LinuxHostPlatform, OpensExistingPathsAndReportsWhatFails) {
  TempFolder folder;
  std::vector<std::string> opened;
  LinuxHostOptions options;
  options.opener = [&](const std::string& target) -> std::expected<void, std::string> {
    opened.push_back(target);
    if (target.ends_with("refused")) return std::unexpected("no handler");
    return {};
  };
  auto host = make_linux_host_platform(std::move(options));
  EXPECT_TRUE(host->open_path(folder.path()).has_value());
  EXPECT_EQ(opened, std::vector<std::string>{folder.path().string()});
  const auto missing = host->open_path(folder / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().status, 503);
  EXPECT_TRUE(missing.error().message.starts_with("This computer could not open that (")) << missing.error().message;
  fs::create_directories(folder / "refused");
  EXPECT_EQ(host->open_path(folder / "refused").error(),
            api_error(503, "This computer could not open that (no handler)."));
}

// What this computer holds of a direct run's limits, as Compute shows it:
// as root on the lab machine Elvast's own groups hold both; as an ordinary
// user with a session bus and no service manager, neither does, and each
// says why.
TEST(LinuxHostPlatform, TellsWhatHoldsOfADirectRunsLimitsHere) {
  const auto report = make_linux_host_platform()->direct_run_limits();
  ASSERT_EQ(report.limits.size(), 2u);
  EXPECT_EQ(report.limits[0].kind, LimitKind::processes);
  EXPECT_EQ(report.limits[1].kind, LimitKind::memory);
  if (JobCgroup::available()) {
    EXPECT_TRUE(report.limits[0].holds() && report.limits[1].holds());
    return;
  }
  const std::string causes = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr
                                 ? "no service manager of yours answers on your session bus"
                                 : "no session bus is open for your account";
  EXPECT_EQ(report.limits[0].why_not,
            "The limit of 64 processes does not apply: " + causes +
                ", and this computer lets Elvast make no control group of its own.");
  EXPECT_EQ(report.limits[1].why_not,
            "The 4 GiB memory limit holds only for each process on its own: " + causes +
                ", and this computer lets Elvast make no control group of its own.");
}

}  // namespace
}  // namespace elvast::devices
