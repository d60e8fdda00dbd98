#pragma once
// Tests only: a bubblewrap runtime over a temporary data folder with one
// sandbox's machine, the channel into it and a way to run a command inside.
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "devices/bubblewrap/bubblewrap_runtime.h"
#include "devices/protocol/sandbox_run.h"
#include "platform/process_stat.h"

namespace elvast::devices::testing {

// This test program's sandbox processes (bwrap, the agent and what they
// started): its descendants whose tree has bwrap at its top. Other tests'
// sandboxes, running at the same time, are not among them.
inline std::vector<pid_t> sandbox_processes() {
  std::map<pid_t, pid_t> parents;
  std::map<pid_t, std::string> commands;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto process = static_cast<pid_t>(std::stol(name));
    if (auto parent = process_stat_field(process, 4)) parents[process] = std::atoi(parent->c_str());
    // A process that ends while its command line is read fails the read;
    // the stream's own operator makes that a failed stream.
    std::ifstream in(entry->path() / "cmdline", std::ios::binary);
    std::ostringstream line;
    line << in.rdbuf();
    commands[process] = line.str();
  }
  std::vector<pid_t> found;
  for (const auto& [process, parent] : parents) {
    bool below_bwrap = false;
    for (pid_t at = process; at > 1; at = parents.contains(at) ? parents[at] : 0) {
      if (at == ::getpid()) {
        if (below_bwrap) found.push_back(process);
        break;
      }
      below_bwrap = below_bwrap || commands[at].starts_with("/usr/bin/bwrap");
    }
  }
  return found;
}

// The user a process runs as on this computer.
inline std::optional<uid_t> host_user_of(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Uid:")) return static_cast<uid_t>(std::stoul(line.substr(4)));
  }
  return std::nullopt;
}

class SandboxTest : public ::testing::Test {
 protected:
  // Small, so that filling it is quick.
  static constexpr std::uint64_t kLayer = 4ull << 20;

  void SetUp() override {
    folders_ = {data_ / "sandboxes", data_ / "sandboxes" / "images", data_.path(), installed_guest_agent()};
    std::filesystem::create_directories(folders_.sandboxes);
    runtime_ = new_bubblewrap_runtime(folders_, kLayer, std::chrono::milliseconds(200));
    machine_.id = "0123456789abcdef0123456789abcdef";
    machine_.name = "elvast-sandbox-" + machine_.id;
    machine_.disk_path = folders_.sandboxes / machine_.id / runtime_->disk_file_name();
    machine_.network = "none";
  }

  // A folder to run in, inside the test's own: a run keeps the folder as it
  // was beside it, which would otherwise land in the shared temporary folder.
  std::filesystem::path project(const std::string& name) {
    const std::filesystem::path folder = data_ / "projects" / name;
    std::filesystem::create_directories(folder);
    return folder;
  }

  // The command's output, or why it could not run.
  std::string run(SandboxChannel& channel, const std::string& command) {
    std::atomic<bool> cancel{false};
    auto ran = run_in_sandbox(project(std::to_string(++runs_)), command, std::chrono::seconds(60), channel, cancel,
                              [](std::string_view) {});
    return ran ? (*ran)["output"].get<std::string>() : ran.error().message;
  }

  std::shared_ptr<SandboxChannel> open_channel() {
    auto endpoint = runtime_->guest_endpoint(machine_);
    if (!endpoint || !*endpoint) return nullptr;
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (auto channel = (*endpoint)->open_channel()) return *channel;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
  }

  // Why this computer cannot run sandboxes, once the image is prepared.
  std::optional<std::string> unavailable() {
    const auto availability = runtime_->availability();
    if (availability.available) return std::nullopt;
    std::string why;
    for (const auto& reason : availability.reasons) why += reason + " ";
    return why;
  }

  // Prepares the image, makes the machine and starts it: the channel into
  // it, or none when this computer cannot run sandboxes (the test is then
  // skipped) or the start failed (the test then fails).
  std::shared_ptr<SandboxChannel> started_sandbox() {
    if (auto prepared = runtime_->prepare_image({}); !prepared && prepared.error().status != 409) {
      ADD_FAILURE() << prepared.error().message;
      return nullptr;
    }
    if (auto why = unavailable()) {
      skipped_ = *why;
      return nullptr;
    }
    if (auto made = runtime_->create_machine(machine_); !made) {
      ADD_FAILURE() << made.error().message;
      return nullptr;
    }
    if (auto started = runtime_->start_machine(machine_); !started) {
      ADD_FAILURE() << started.error().message;
      return nullptr;
    }
    auto channel = open_channel();
    EXPECT_TRUE(channel) << "the started sandbox's channel opens";
    return channel;
  }

  TempFolder data_;
  int runs_ = 0;
  BubblewrapFolders folders_;
  std::shared_ptr<SandboxRuntime> runtime_;
  SandboxMachine machine_;
  std::optional<std::string> skipped_;
};

// A test that begins with its sandbox running and its channel open.
class StartedSandboxTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    channel_ = started_sandbox();
    if (skipped_) GTEST_SKIP() << *skipped_;
    ASSERT_TRUE(channel_);
  }
  std::shared_ptr<SandboxChannel> channel_;
};

}  // namespace elvast::devices::testing
