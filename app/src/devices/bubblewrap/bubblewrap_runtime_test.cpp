#include "devices/bubblewrap/bubblewrap_runtime.h"

#include <signal.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/try.h"
#include "devices/bubblewrap/sandbox_image.h"
#include "devices/bubblewrap/test_sandbox.h"
#include "devices/protocol/sandbox_files.h"
#include "devices/protocol/sandbox_run.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using BubblewrapRuntimeTest = testing::SandboxTest;
using SandboxRunTest = testing::StartedSandboxTest;

TEST_F(BubblewrapRuntimeTest, ImageIsPreparedOnceAndCheckedByItsDigest) {
  EXPECT_EQ(runtime_->prepare_image("/tmp/disk.vhd").error().status, 400);
  auto prepared = runtime_->prepare_image({});
  ASSERT_TRUE(prepared) << prepared.error().message;
  EXPECT_EQ((*prepared)["prepared"], true);
  EXPECT_EQ((*prepared)["version"], "bubblewrap-0.1.0");
  EXPECT_EQ(runtime_->prepare_image({}).error(),
            api_error(409, "The sandbox image is already prepared on this computer."));
  for (const auto& entry : fs::directory_iterator(folders_.images)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << "nothing half-made is left beside it";
  }

  // A manifest that no longer matches its agent, or lost its verification
  // time, leaves the image unprepared; preparing again mends it.
  const auto image = check_bubblewrap_image(folders_.images);
  std::ifstream in(image.folder / "manifest.json");
  std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const auto digest_at = manifest.find((*prepared)["sha256"].get<std::string>());
  std::string upper = manifest;
  for (std::size_t i = digest_at; i < digest_at + 64; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  std::ofstream(image.folder / "manifest.json", std::ios::trunc) << upper;
  EXPECT_FALSE(check_bubblewrap_image(folders_.images).ready) << "an upper-case digest never matches";
  auto again = runtime_->prepare_image({});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(check_bubblewrap_image(folders_.images).ready);
}

// An updated program brings a newer agent: a prepared image follows it
// before any sandbox starts, rather than starting the agent it was made with.
TEST_F(BubblewrapRuntimeTest, APreparedImageFollowsANewerGuestAgent) {
  const fs::path agent = data_ / "installed" / "elvast-guest";
  fs::create_directories(agent.parent_path());
  fs::copy_file(installed_guest_agent(), agent);
  folders_.agent = agent;
  runtime_ = new_bubblewrap_runtime(folders_, kLayer);
  ASSERT_TRUE(runtime_->prepare_image({}));
  if (auto why = unavailable()) GTEST_SKIP() << *why;
  std::ofstream(agent, std::ios::app | std::ios::binary) << "a newer build";
  ASSERT_TRUE(runtime_->create_machine(machine_));
  auto started = runtime_->start_machine(machine_);
  ASSERT_TRUE(started) << started.error().message;
  const auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const auto image = check_bubblewrap_image(folders_.images);
  EXPECT_TRUE(image.ready);
  EXPECT_EQ(read(image.agent), read(agent));
  for (const auto& entry : fs::directory_iterator(folders_.images)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << "the older image is gone";
  }
  EXPECT_TRUE(open_channel());
  ASSERT_TRUE(runtime_->stop_machine(machine_));
}

TEST_F(BubblewrapRuntimeTest, RefusesBadIdsPathsAndNetworks) {
  SandboxMachine outside = machine_;
  outside.disk_path = data_ / "elsewhere" / "layer";
  EXPECT_EQ(runtime_->machine_state(outside).error(), api_error(400, "Refusing a path outside the sandbox folder."));
  SandboxMachine climbing = machine_;
  climbing.disk_path = folders_.sandboxes / ".." / ".." / "layer";
  EXPECT_EQ(runtime_->remove_machine(climbing).error().status, 400);
  SandboxMachine whole_folder = machine_;
  whole_folder.disk_path = folders_.sandboxes / "layer";
  EXPECT_EQ(runtime_->remove_machine(whole_folder).error().status, 400) << "never the sandboxes folder itself";
  EXPECT_TRUE(std::filesystem::exists(folders_.sandboxes));
  SandboxMachine short_id = machine_;
  short_id.id = "abc";
  EXPECT_EQ(runtime_->start_machine(short_id).error(), api_error(400, "That sandbox id is not valid."));
  SandboxMachine networked = machine_;
  networked.network = "internet";
  EXPECT_EQ(runtime_->start_machine(networked).error().status, 503);
  EXPECT_EQ(runtime_->machine_state(machine_), MachineState::absent);
}

// The whole life of one real sandbox on this computer.
TEST_F(BubblewrapRuntimeTest, ASandboxRunsIsolatedAndLeavesNothingBehind) {
  ASSERT_TRUE(runtime_->prepare_image({}));
  if (auto why = unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(runtime_->create_machine(machine_));
  EXPECT_EQ(runtime_->machine_state(machine_), MachineState::off);
  auto started = runtime_->start_machine(machine_);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(runtime_->machine_state(machine_), MachineState::running);
  auto channel = open_channel();
  ASSERT_TRUE(channel);

  // A file written through the channel lands in the sandbox's own home,
  // which lives inside it and is saved to its folder now and then.
  ASSERT_TRUE(sandbox_write_file(*channel, "note.txt", "kept inside"));
  const fs::path home = machine_.disk_path / "home";
  for (int round = 0; round < 300 && !fs::exists(home / "note.txt"); ++round) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(fs::exists(home / "note.txt")) << "a running sandbox's layer is saved while it runs";
  auto read = sandbox_read_file(*channel, "note.txt", 0, 100);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["text"], "kept inside");

  // A command sees the sandbox's user, host name, own processes and no network.
  const fs::path work = project("first");
  std::ofstream(work / "in.txt") << "6*7";
  std::atomic<bool> cancel{false};
  std::string streamed;
  auto ran = run_in_sandbox(
      work,
      std::string("bash -c 'echo $(( $(cat in.txt) )); id -u; hostname; ls /proc | grep -c \"^[0-9]\"; "
      "(exec 3<>/dev/tcp/1.1.1.1/80) 2>/dev/null && echo online || echo offline; echo made > /tmp/") +
          machine_.id + "'",
      60s, *channel, cancel, [&](std::string_view text) { streamed += text; });
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ((*ran)["exitCode"], 0) << (*ran).dump();
  const std::string output = (*ran)["output"];
  EXPECT_TRUE(output.starts_with("42\n1000\nsandbox\n")) << output;
  EXPECT_NE(output.find("offline"), std::string::npos) << output;
  const int processes = std::atoi(output.substr(output.find("sandbox\n") + 8).c_str());
  EXPECT_LT(processes, 12) << "the sandbox sees only its own processes";
  EXPECT_FALSE(fs::exists(fs::path("/tmp") / machine_.id)) << "nothing it writes reaches this computer's folders";

  // Files, folders and links it makes are its own.
  EXPECT_EQ(run(*channel, "sh -c 'echo room > ~/after.txt && mkdir -p ~/d/e && ln -s /etc/hostname ~/d/link && "
                          "cat ~/after.txt'"),
            "room\n");

  // Its size is the bytes of its files, nested ones too, running or stopped alike.
  EXPECT_EQ(run(*channel, "sh -c 'mkdir -p ~/d/e/f && head -c 20000 /dev/zero > ~/d/e/f/deep.bin && echo made'"),
            "made\n");
  const std::uint64_t running_bytes = runtime_->disk_bytes(machine_);
  EXPECT_GE(running_bytes, 20000u) << "files in nested folders count";

  // A stop saves the layer as it stands, links as links; a start brings it back.
  const auto sandbox_folder = machine_.disk_path.parent_path();
  ASSERT_TRUE(runtime_->stop_machine(machine_));
  EXPECT_EQ(runtime_->disk_bytes(machine_), running_bytes) << "the same measure before and after the stop";
  EXPECT_LT(running_bytes, 64u * 1024);
  EXPECT_EQ(runtime_->machine_state(machine_), MachineState::off);
  EXPECT_TRUE(fs::exists(home / "note.txt")) << "a stop keeps the sandbox's files";
  EXPECT_TRUE(fs::is_symlink(home / "d" / "link"));
  ASSERT_TRUE(runtime_->start_machine(machine_));
  channel = open_channel();
  ASSERT_TRUE(channel);
  EXPECT_EQ(run(*channel, "sh -c 'cat ~/note.txt; echo; cat ~/after.txt; readlink ~/d/link'"),
            "kept inside\nroom\n/etc/hostname\n");
  ASSERT_TRUE(runtime_->stop_machine(machine_));
  ASSERT_TRUE(runtime_->remove_machine(machine_));
  EXPECT_EQ(runtime_->machine_state(machine_), MachineState::absent);
  EXPECT_FALSE(fs::exists(sandbox_folder));
}

// A sandbox's layer has a size. No save runs while it is filled here: a save
// copying a file keeps the file's room taken until its copy ends, even once
// the file is removed, so a write just after a removal could still find the
// layer full.
TEST_F(BubblewrapRuntimeTest, AFullLayerRefusesWritesWithTheSystemsWordsAndTheSandboxCarriesOn) {
  runtime_ = new_bubblewrap_runtime(folders_, kLayer, 1h);
  ASSERT_TRUE(runtime_->prepare_image({}));
  if (auto why = unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(runtime_->create_machine(machine_));
  auto started = runtime_->start_machine(machine_);
  ASSERT_TRUE(started) << started.error().message;
  auto channel = open_channel();
  ASSERT_TRUE(channel);
  std::atomic<bool> cancel{false};

  // The files verbs fill it until the file system is full, and a program
  // writing past it fails with the system's words while the sandbox carries
  // on. (A run keeps its output in the layer, so the program's words are kept
  // in memory until it has made room again.)
  std::vector<std::string> fillers;
  std::optional<ApiError> refused;
  for (int piece = 0; piece < 64 && !refused; ++piece) {
    fillers.push_back("filler-" + std::to_string(piece));
    auto written = sandbox_write_file(*channel, fillers.back(), std::string(kSandboxWriteLimit, 'x'));
    if (!written) refused = written.error();
  }
  EXPECT_EQ(refused, api_error(507, "The sandbox filesystem is full."));
  auto info = channel->request("INFO", {}, {});
  ASSERT_TRUE(info);
  EXPECT_NE(info->payload.find(fmt::format("diskBytes {}\n", kLayer)), std::string::npos) << info->payload;
  EXPECT_EQ(runtime_->private_disk_bytes(), kLayer) << "the size shown is the size it has";
  EXPECT_GE(runtime_->disk_bytes(machine_), kLayer - kSandboxWriteLimit) << "a running layer is measured inside it";
  for (const auto& filler : fillers) static_cast<void>(sandbox_remove(*channel, filler));
  const std::string filled =
      run(*channel, "sh -c 'said=$(head -c 8000000 /dev/zero 2>&1 > ~/big); wrote=$?; rm ~/big; echo \"$said $wrote\"'");
  EXPECT_NE(filled.find("No space left on device 1"), std::string::npos) << filled;
  // A run whose command fills the layer leaves no room for its own status,
  // and ends with the reason instead of waiting out its time limit.
  auto filling = run_in_sandbox(project("filling"), "head -c 8000000 /dev/zero > ~/big", 60s, *channel, cancel,
                                [](std::string_view) {});
  ASSERT_FALSE(filling) << filling->dump();
  EXPECT_EQ(filling.error(), api_error(507, "The sandbox filesystem is full."));
  ASSERT_TRUE(sandbox_remove(*channel, "big"));
  EXPECT_EQ(run(*channel, "sh -c 'echo room > ~/after.txt && cat ~/after.txt'"), "room\n");

  ASSERT_TRUE(runtime_->stop_machine(machine_));
  EXPECT_TRUE(fs::exists(machine_.disk_path / "home" / "after.txt"));
  EXPECT_FALSE(fs::exists(machine_.disk_path / "home" / "big"));
  ASSERT_TRUE(runtime_->remove_machine(machine_));
}

// A run brings back every file of a folder that holds more than one listing
// page of the guest's (500 entries): a page that ends before the folder does
// is followed by the next, so none of the person's files is taken for one the
// command removed and deleted from their folder.
TEST_F(SandboxRunTest, ARunBringsBackEveryFileOfAFolderLargerThanAListingPage) {
  const fs::path work = project("many");
  for (int file = 0; file < 600; ++file) std::ofstream(work / fmt::format("file{:03}", file)) << file;
  std::atomic<bool> cancel{false};
  auto ran = run_in_sandbox(work, "ls | wc -l", 60s, *channel_, cancel, [](std::string_view) {});
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ((*ran)["output"], "600\n");
  EXPECT_EQ((*ran)["filesBack"], 600);
  EXPECT_EQ((*ran)["removedHere"], 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 600);
}

// A stop powers the guest off before the layer is saved, and the guest then
// ends the whole sandbox, with the file system its home lives on: whether the
// stop's save or a look at the sandbox's state comes after that end, the
// files written before it are kept. No save is made while it runs here, so
// only those two can have kept them.
TEST_F(BubblewrapRuntimeTest, FilesOutlastAGuestThatEndsTheSandboxBeforeItsSave) {
  runtime_ = new_bubblewrap_runtime(folders_, kLayer, 1h);
  ASSERT_TRUE(runtime_->prepare_image({}));
  if (auto why = unavailable()) GTEST_SKIP() << *why;
  ASSERT_TRUE(runtime_->create_machine(machine_));
  const fs::path home = machine_.disk_path / "home";
  const fs::path folder = machine_.disk_path.parent_path();
  for (const bool stopped_after_end : {true, false}) {
    SCOPED_TRACE(stopped_after_end ? "stopped after its end" : "looked at after its end");
    const std::string name = stopped_after_end ? "before-stop.txt" : "before-look.txt";
    auto started = runtime_->start_machine(machine_);
    ASSERT_TRUE(started) << started.error().message;
    auto channel = open_channel();
    ASSERT_TRUE(channel);
    ASSERT_TRUE(sandbox_write_file(*channel, name, "kept"));
    ignore_failure(channel->request("POWEROFF", {}, {}), "the guest may end before its answer arrives");
    for (int round = 0; round < 300 && !testing::sandbox_processes().empty(); ++round) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(testing::sandbox_processes(), std::vector<pid_t>()) << "the powered-off guest ends the sandbox";
    if (stopped_after_end) {
      auto stopped = runtime_->stop_machine(machine_);
      ASSERT_TRUE(stopped) << stopped.error().message;
    }
    // The tree's last process leaves /proc as it ends, a moment before the
    // job's keeper has reaped it and told its exit code; until then the
    // sandbox still counts as running.
    auto state = runtime_->machine_state(machine_);
    for (int round = 0; round < 300 && state == MachineState::running; ++round) {
      std::this_thread::sleep_for(100ms);
      state = runtime_->machine_state(machine_);
    }
    EXPECT_EQ(state, MachineState::off);
    std::ifstream kept(home / name);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "kept");
  }
  EXPECT_TRUE(fs::exists(home / "before-stop.txt")) << "a start brings the saved files back, and the next save keeps them";
}

}  // namespace
}  // namespace elvast::devices
