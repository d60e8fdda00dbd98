#pragma once
// The windowed process's handle on delivery: the store, the release storage
// and application data the preview servers read, the releases being served,
// and the checks under which Claude Code may work on this computer.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chat/provider/provider_failure.h"
#include "core/api_error.h"
#include "core/json.h"
#include "chat/store/tables/chat_store.h"
#include "delivery/notes/job_notes.h"
#include "delivery/runtime/release_server_records.h"
#include "delivery/service/runner_start.h"
#include "delivery/store/delivery_store.h"
#include "devices/claude/job_access.h"

namespace elvast::corvana {
class CorvanaStore;
}
namespace elvast::memory {
class MemoryStore;
}

namespace elvast::delivery {

// The host grant covering a folder, reduced to what delivery reads of it.
struct FolderGrant {
  std::filesystem::path folder;
  std::vector<std::string> programs;  // direct-work program keys, in stored order
};
// The first grant (in creation order) whose folder covers the folder; none
// when no grant does or the grants cannot be read.
using GrantLookup = std::function<std::optional<FolderGrant>(const std::filesystem::path&)>;
// Where a program of the direct-work catalogue lives (delivery asks for "claude").
using ProgramLookup = std::function<std::optional<std::filesystem::path>(std::string_view)>;

// What the application state hands the service when it builds it.
struct DeliveryServices {
  std::shared_ptr<corvana::CorvanaStore> corvana;
  ReleaseStorageHandle release_storage;
  AppDataHandle app_data;  // none: Local Memory is not connected
  GrantLookup grant_lookup;
  ProgramLookup find_program;
  RunnerStarter runner = default_runner_starter();
  std::shared_ptr<memory::MemoryStore> memory;  // none: no project keeps notes
  std::optional<chat::ChatStore> chat;          // none: no job is linked to a conversation
};

struct Delivery {
  std::filesystem::path data_folder;
  DeliveryStoreHandle store;
  ReleaseStorageHandle release_storage;
  AppDataHandle app_data;
  std::shared_ptr<ServedReleases> running_releases;
  std::shared_ptr<corvana::CorvanaStore> corvana;
  GrantLookup grant_lookup;
  ProgramLookup find_program;
  RunnerStarter runner;
  std::shared_ptr<ProjectNotes> notes;  // the projects' notes pages in Memory; none without Memory
  std::optional<chat::ChatStore> chat;  // the conversations that asked for jobs
};

// Opens the delivery folder's store. 503 "Local Memory must be connected
// before using application data." without application data.
std::expected<std::shared_ptr<Delivery>, ApiError> open_delivery(const std::filesystem::path& data_folder,
                                                                  DeliveryServices services);

// <corvana root>/work, where every contribution's folder lives.
std::filesystem::path projects_work_folder(const Delivery& delivery);
// The access to write into a job, or why it cannot start.
std::variant<JobAccess, ProviderFailure> check_project_grant(const Delivery& delivery);
// The grant check's blocker, else claude-missing when no program was found.
std::optional<ProviderFailure> choose_job_blocker(const std::variant<JobAccess, ProviderFailure>& grant,
                                                  const std::optional<std::filesystem::path>& claude);
// 1 to 80 bytes of ASCII letters, digits, '.', '-' and '_'; else none.
std::optional<std::string> keep_valid_model(const std::optional<std::string>& trimmed);

// Creates a job of the project from the request body (under the reserved id
// when one is given), queued or blocked, and starts the runner for a queued
// one. Gives the job's view.
std::expected<Json, ApiError> create_job(Delivery& delivery, std::string_view project_id, const Json& body,
                                         std::optional<std::string_view> reserved_id = std::nullopt);

// Starts the runner for the service's data folder and store.
std::expected<void, ApiError> start_runner_for(Delivery& delivery);

}  // namespace elvast::delivery
