#pragma once
// What every job thread of the runner shares: the stores opened once at the
// runner's start, each behind its own locks, and never changed afterwards.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "delivery/runner/job_turn.h"
#include "delivery/runtime/release_sources.h"
#include "delivery/store/delivery_store.h"
#include "threads/clock.h"

namespace elvast::corvana {
class CorvanaStore;
class DeliveryReleases;
}  // namespace elvast::corvana
namespace elvast::memory {
class MemoryStore;
}

namespace elvast::delivery {

using ProgramFinder = std::function<std::optional<std::filesystem::path>(std::string_view)>;

struct JobContext {
  std::filesystem::path delivery_folder;  // runner.log, scratch/, contract files, verify-profile
  DeliveryStoreHandle store;
  std::shared_ptr<corvana::CorvanaStore> corvana;
  std::shared_ptr<corvana::DeliveryReleases> releases;  // packaging and registration
  ReleaseStorageHandle release_storage;
  AppDataHandle app_data;
  std::shared_ptr<memory::MemoryStore> memory;
  Coordinator coordinator;     // none without an agents interface
  ProgramFinder find_program;  // where "claude" is when the job names no usable program
  Clock* clock = &system_clock();
};

// Appends "<timestamp> <message>" as one line to <delivery folder>/runner.log.
void runner_log_line(const std::filesystem::path& delivery_folder, std::string_view message);

// This process's variables that a child may see, by name: what Claude Code
// and the verification browser get, never the whole environment.
std::vector<std::pair<std::string, std::string>> allowed_child_environment();

}  // namespace elvast::delivery
