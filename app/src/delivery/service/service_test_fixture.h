#pragma once
// A delivery service over a real Corvana store and delivery store, with the
// release storage, application data, grants, program lookup and runner start
// under the test's control.
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "chat/store/tables/chat_store.h"
#include "corvana/store/store_test_fixture.h"
#include "delivery/runtime/test_release_sources.h"
#include "delivery/service/delivery_service.h"
#include "delivery/store/runner_presence.h"
#include "threads/clock.h"
#include "memory/store/memory_store.h"

namespace elvast::delivery::testing {

// The runner the tests bring up names a live process (this one), as a real
// runner's row does.
inline const std::uint32_t kRunnerPid = static_cast<std::uint32_t>(::getpid());

class DeliveryServiceTest : public corvana::testing::StoreTest {
 protected:
  void SetUp() override {
    corvana::testing::StoreTest::SetUp();
    project_ = make_project("Timer")["id"].get<std::string>();
    grant_ = FolderGrant{root() / "work", {"claude", "node", "npm"}};
    DeliveryServices services;
    services.corvana = store_;
    services.release_storage = storage_;
    services.app_data = data_;
    services.grant_lookup = [this](const std::filesystem::path& folder) -> std::optional<FolderGrant> {
      looked_up_ = folder;
      return grant_;
    };
    services.find_program = [this](std::string_view name) -> std::optional<std::filesystem::path> {
      if (name == "claude" && claude_) return std::filesystem::path("/opt/claude/bin/claude");
      return std::nullopt;
    };
    services.runner.own_program = [] { return std::filesystem::path("/opt/elvast/elvast"); };
    services.runner.spawn = [this](const RunnerLaunch& launch) -> std::expected<void, std::string> {
      launches_.push_back(launch);
      // The runner comes up and writes its heartbeat, unless the test says it does not.
      if (runner_comes_up_) (void)write_runner_heartbeat(*delivery_->store, kRunnerPid);
      return {};
    };
    services.runner.clock = &clock_;
    // The profile's Memory keeps the projects' notes beside the chat tables.
    services.memory = memory::open_memory_store(folder_.path() / "memory", "me").value();
    services.chat = chat::open_chat_schema(services.memory, "me").value();
    auto opened = open_delivery(folder_.path(), std::move(services));
    ASSERT_TRUE(opened) << opened.error().message;
    delivery_ = *opened;
  }

  std::string release_of_project(const std::string& id, const std::string& name = "") {
    Json release{{"id", id}, {"projectId", project_}};
    if (!name.empty()) release["name"] = name;
    storage_->add_release(project_, release);
    return id;
  }

  std::string project_;
  std::optional<FolderGrant> grant_;
  std::optional<std::filesystem::path> looked_up_;
  bool claude_ = true;
  bool runner_comes_up_ = true;
  std::vector<RunnerLaunch> launches_;
  SteppingClock clock_;
  std::shared_ptr<MemoryReleaseStorage> storage_ = std::make_shared<MemoryReleaseStorage>();
  std::shared_ptr<MemoryAppData> data_ = std::make_shared<MemoryAppData>();
  std::shared_ptr<Delivery> delivery_;
};

}  // namespace elvast::delivery::testing
