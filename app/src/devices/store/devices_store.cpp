/*
 * Opens the devices store and guards its shared state. open_devices_store prepares the folders,
 * database and identity, builds the store from them, then settles what an earlier run left in the
 * tables; a caller gets the store only if all of that succeeds. Afterwards database work goes
 * through lock(), while the busy set has a mutex of its own.
 */
#include "devices/store/devices_store.h"

#include <system_error>

#include "core/store_failures.h"
#include "core/try.h"
#include "core/timestamp.h"
#include "db/db_failure.h"
#include "devices/store/devices_schema.h"
#include "devices/store/machine_identity.h"
#include "devices/store/sandbox_recovery.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

// A folder that already exists is not an error, so this can run at every opening; missing parents
// are created too.
std::expected<void, ApiError> create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(file_failure(error.message()));
  return {};
}

}  // namespace

// The clock is kept as a plain pointer and is not owned, so a clock passed in the options must
// outlive the store.
DevicesStore::DevicesStore(Parts parts)
    : identity_(std::move(parts.identity)),
      account_id_(std::move(parts.account_id)),
      sandboxes_folder_(parts.folder / "sandboxes"),
      remote_folder_(parts.folder / "remote"),
      openssh_(std::move(parts.openssh)),
      runtime_(std::move(parts.runtime)),
      disk_file_name_(std::move(parts.disk_file_name)),
      host_(std::move(parts.host)),
      clock_(parts.clock),
      connection_(std::move(parts.connection)) {}

// The mutex is taken before the connection is looked at, and moves into the returned Lock, which
// keeps it until destroyed. A holder must commit before letting go, since the next one rolls back
// whatever is still open. Locking twice on one thread would block on itself.
DevicesStore::Lock DevicesStore::lock() {
  std::unique_lock guard(connection_mutex_);
  if (connection_.in_transaction()) {
    ignore_failure(connection_.execute_batch("ROLLBACK"),
                   "a rollback that fails leaves the transaction open, and the next BEGIN fails with it");
  }
  return Lock(std::move(guard), connection_);
}

std::expected<void, ApiError> DevicesStore::mark_sandbox_busy(std::string_view sandbox_id) {
  std::lock_guard guard(busy_mutex_);
  // emplace tests and marks in one step under the mutex, so of two simultaneous callers one gets
  // the 409. Only the caller that succeeded may unmark, or it would clear the other's mark.
  if (!busy_sandboxes_.emplace(sandbox_id).second) {
    return std::unexpected(api_error(409, "This sandbox is already changing state. Try again in a moment."));
  }
  return {};
}

void DevicesStore::unmark_sandbox_busy(std::string_view sandbox_id) {
  std::lock_guard guard(busy_mutex_);
  if (auto found = busy_sandboxes_.find(sandbox_id); found != busy_sandboxes_.end()) busy_sandboxes_.erase(found);
}

std::expected<std::shared_ptr<DevicesStore>, ApiError> open_devices_store(const fs::path& folder,
                                                                          std::shared_ptr<SandboxRuntime> runtime,
                                                                          std::string_view account_id,
                                                                          DevicesStoreOptions options) {
  TRY(create_folder(folder));
  TRY(create_folder(folder / "sandboxes"));
  auto connection = DbConnection::open(folder / "devices.sqlite");
  if (!connection) return std::unexpected(database_failure(connection.error()));
  if (auto schema = connection->execute_batch(kDevicesSchema); !schema) {
    return std::unexpected(database_failure(schema.error()));
  }
  auto identity = TRY(read_or_make_machine_identity(folder / "machine.json"));
  // Must come before the parts are built: `runtime` is moved into them and is empty afterwards.
  std::string disk_file_name = runtime->disk_file_name();
  // The person's keys for kept computers live below it: only this account reads it.
  TRY(create_folder(folder / "remote"));
  std::error_code ignored;
  fs::permissions(folder / "remote", fs::perms::owner_all, ignored);
  OpenSshClient openssh = options.openssh ? std::move(*options.openssh) : find_openssh_client();

  auto store = std::make_shared<DevicesStore>(DevicesStore::Parts{
      .folder = folder,
      .identity = std::move(identity),
      .account_id = std::string(account_id),
      .openssh = std::move(openssh),
      .runtime = std::move(runtime),
      .disk_file_name = std::move(disk_file_name),
      .host = options.host ? std::move(options.host) : make_linux_host_platform(),
      .clock = options.clock ? options.clock : &system_clock(),
      .connection = std::move(*connection),
  });
  TRY(recover_sandboxes(*store));
  // A connection recorded as connected belongs to an earlier run. The WHERE clause leaves other
  // states, such as "failed", with their old updated_at.
  auto disconnected = store->with_connection([](DbConnection& db) {
    return db.execute("UPDATE remote_connections SET state='disconnected', updated_at=?1 WHERE state='connected'",
                      now_timestamp());
  });
  if (!disconnected) return std::unexpected(database_failure(disconnected.error()));
  return store;
}

}  // namespace elvast::devices
