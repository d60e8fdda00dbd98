#pragma once
// Tests only: a bubblewrap runtime over a temporary data folder with one
// sandbox's machine, the channel into it and a way to run a command inside.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "devices/bubblewrap/bubblewrap_runtime.h"
#include "devices/protocol/sandbox_run.h"

namespace elvast::devices::testing {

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

}  // namespace elvast::devices::testing
