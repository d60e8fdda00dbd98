#pragma once
// The devices store: devices.sqlite behind its one connection lock, this
// computer's identity, the OpenSSH client found at opening, the sandbox
// runtime and host platform it owns, and the in-memory state of sandboxes
// (the busy set, the open channels and the lifecycle lock). Opened once by
// the windowed process and shared by every request thread and run.
//
// Lock order: the lifecycle lock before any other; the busy set's lock and
// the connection lock are never held together; the channel registry's lock
// is taken only while no lock but the lifecycle lock is held; no database
// lock is held while the runtime or an OpenSSH process works.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/api_error.h"
#include "db/db_connection.h"
#include "devices/host/host_platform.h"
#include "devices/remote/openssh_client.h"
#include "devices/runtime/sandbox_channel.h"
#include "devices/runtime/sandbox_runtime.h"
#include "threads/clock.h"

namespace elvast::devices {

// This computer's stable id ("machine_" and 24 hex digits) from machine.json.
struct MachineIdentity {
  std::string id;
  std::string created_at;
};

// The open control channels of running sandboxes, by sandbox id.
struct SandboxRegistry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<SandboxChannel>, std::less<>> channels;
};

struct DevicesStoreOptions {
  std::shared_ptr<HostPlatform> host;      // none: this computer's
  std::optional<OpenSshClient> openssh;    // none: looked for at opening
  Clock* clock = nullptr;                  // none: the system clock
};

class DevicesStore {
 public:
  // Exclusive use of the connection for as long as the lock lives.
  class Lock {
   public:
    DbConnection& connection() const { return *connection_; }

   private:
    friend class DevicesStore;
    Lock(std::unique_lock<std::mutex> guard, DbConnection& connection)
        : guard_(std::move(guard)), connection_(&connection) {}
    std::unique_lock<std::mutex> guard_;
    DbConnection* connection_;
  };

  struct Parts {
    std::filesystem::path folder;
    MachineIdentity identity;
    std::string account_id;
    OpenSshClient openssh;
    std::shared_ptr<SandboxRuntime> runtime;
    std::string disk_file_name;
    std::shared_ptr<HostPlatform> host;
    Clock* clock;
    DbConnection connection;
  };
  explicit DevicesStore(Parts parts);

  const MachineIdentity& identity() const { return identity_; }
  const std::string& account_id() const { return account_id_; }
  const std::filesystem::path& sandboxes_folder() const { return sandboxes_folder_; }
  const std::filesystem::path& remote_folder() const { return remote_folder_; }
  // The OpenSSH folder of a kept computer.
  std::filesystem::path computer_folder(std::string_view computer_id) const { return remote_folder_ / computer_id; }
  const OpenSshClient& openssh() const { return openssh_; }
  SandboxRuntime& runtime() const { return *runtime_; }
  const std::string& disk_file_name() const { return disk_file_name_; }
  const HostPlatform& host() const { return *host_; }
  Clock& clock() const { return *clock_; }

  // The connection lock. A holder that failed half way leaves no open
  // transaction behind: it is rolled back when the lock is next taken.
  Lock lock();
  // Runs `operation(connection)` under the connection lock.
  template <class Operation>
  auto with_connection(Operation&& operation) -> std::invoke_result_t<Operation&, DbConnection&> {
    Lock held = lock();
    return operation(held.connection());
  }

  // One start, stop or discard per sandbox at a time: 409 when one is under way.
  std::expected<void, ApiError> mark_sandbox_busy(std::string_view sandbox_id);
  void unmark_sandbox_busy(std::string_view sandbox_id);

  SandboxRegistry& channels() { return channels_; }
  // Held through every sandbox creation and start, so the limit counts cannot
  // be overtaken between the count and the change.
  std::mutex& lifecycle_lock() { return lifecycle_lock_; }

 private:
  MachineIdentity identity_;
  std::string account_id_;
  std::filesystem::path sandboxes_folder_;
  std::filesystem::path remote_folder_;
  OpenSshClient openssh_;
  std::shared_ptr<SandboxRuntime> runtime_;
  std::string disk_file_name_;
  std::shared_ptr<HostPlatform> host_;
  Clock* clock_;

  std::mutex connection_mutex_;
  DbConnection connection_;
  std::mutex busy_mutex_;
  std::set<std::string, std::less<>> busy_sandboxes_;
  SandboxRegistry channels_;
  std::mutex lifecycle_lock_;
};

// Opens (creating what is missing) the devices folder with its `sandboxes`
// and `remote` folders, devices.sqlite and machine.json; settles the
// sandboxes a previous run left half way and marks every connected remote
// connection disconnected. The runtime is owned by the store from here on,
// and released with it when the opening fails.
std::expected<std::shared_ptr<DevicesStore>, ApiError> open_devices_store(const std::filesystem::path& folder,
                                                                          std::shared_ptr<SandboxRuntime> runtime,
                                                                          std::string_view account_id,
                                                                          DevicesStoreOptions options = {});

}  // namespace elvast::devices
