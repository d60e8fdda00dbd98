/*
 * Opens the Corvana store and answers what other code asks of it: which git to run, which Memory
 * store is attached, where a project's or contribution's files lie. Opening makes the folders,
 * then the database, and only wraps the git search in a function that engine() runs later. Engine,
 * memory and connection each have a mutex of their own. The contribution lookups read the database
 * row first and look at the disk only once it is found.
 */
#include "corvana/store/corvana_store.h"

#include <system_error>

#include "core/agent_folders.h"
#include "core/store_failures.h"
#include "core/json.h"
#include "core/try.h"
#include "corvana/store/corvana_rows.h"
#include "corvana/store/corvana_schema.h"
#include "corvana/store/release_rows.h"
#include "db/db_failure.h"
#include "db/db_query.h"

namespace elvast::corvana {

namespace fs = std::filesystem;

CorvanaStore::CorvanaStore(fs::path root, CorvanaActor default_actor, EngineSearch find_engine,
                           DbConnection connection)
    : root_(std::move(root)),
      default_actor_(std::move(default_actor)),
      find_engine_(std::move(find_engine)),
      connection_(std::move(connection)) {}

// Results are appended and none is removed, and a deque's emplace_back leaves references to its
// elements valid, so an engine handed out earlier stays usable while a new one is found. A failed
// search is kept too: once the last entry is an error, it is returned without looking again.
const std::expected<GitEngine, std::string>& CorvanaStore::engine() const {
  std::unique_lock held(engine_mutex_);
  if (engines_.empty()) return engines_.emplace_back(find_engine_());
  const std::expected<GitEngine, std::string>& current = engines_.back();
  // The agents' folders are asked for without the lock: their sources read
  // other stores, whose callers may be waiting here.
  held.unlock();
  if (!current || !lies_in_agent_folder(current->git)) return current;
  held.lock();
  // Another thread may have searched while the lock was free. A new search is made only if the
  // last entry is still the one judged above, so two callers who turn down the same git cause one
  // search and share its result.
  if (&engines_.back() == &current) engines_.emplace_back(find_engine_());
  return engines_.back();
}

// A null handle leaves the slot empty, so a later call can still attach one.
bool CorvanaStore::attach_memory(std::shared_ptr<memory::MemoryStore> memory) {
  std::lock_guard guard(memory_mutex_);
  if (attached_memory_) return false;
  attached_memory_ = std::move(memory);
  return true;
}

std::shared_ptr<memory::MemoryStore> CorvanaStore::attached_memory() const {
  std::lock_guard guard(memory_mutex_);
  return attached_memory_;
}

std::expected<std::shared_ptr<CorvanaStore>, ApiError> open_corvana_store(const fs::path& root,
                                                                          std::string_view person_name,
                                                                          const GitSearch& search) {
  // Folders come before the database, so a failure here creates no corvana.sqlite.
  for (const char* folder : {"projects", "work"}) {
    std::error_code error;
    fs::create_directories(root / folder, error);
    if (error) return std::unexpected(file_failure(error.message()));
  }
  // The connection applies WAL, synchronous=FULL and foreign keys as it opens.
  auto connection = TRY(or_database_failure(DbConnection::open(root / "corvana.sqlite")));
  TRY(or_database_failure(create_corvana_schema(connection)));
  TRY(or_database_failure(create_releases_table(connection)));
  // Both values are captured by copy because the search may run long after this call's arguments
  // are gone.
  auto find_engine = [home = root / "engine", search] { return discover_git(home, search); };
  return std::make_shared<CorvanaStore>(root, CorvanaActor{"person", std::string(person_name)}, std::move(find_engine),
                                        std::move(connection));
}

fs::path project_repository_path(const fs::path& root, std::string_view project_id) {
  return root / "projects" / (std::string(project_id) + ".git");
}

fs::path contribution_folder_path(const fs::path& root, std::string_view name) { return root / "work" / name; }

std::set<fs::path> corvana_work_folders(const CorvanaStore& store) { return {store.root() / "work"}; }

Json git_engine_status(const CorvanaStore& store) {
  const auto& engine = store.engine();
  return Json{{"available", engine.has_value()},
              {"engine", "git"},
              {"version", engine ? Json(engine->version) : Json(nullptr)},
              {"reason", engine ? Json(nullptr) : Json(engine.error())}};
}

std::expected<std::reference_wrapper<const GitEngine>, ApiError> require_git_engine(const CorvanaStore& store) {
  if (!store.engine()) return std::unexpected(api_error(503, store.engine().error()));
  return std::cref(*store.engine());
}

// The error code keeps status() from throwing; a missing or unreachable path counts as no folder.
bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::status(path, error));
}

std::expected<fs::path, ApiError> open_contribution_folder(CorvanaStore& store, std::string_view project_id,
                                                           std::string_view contribution_id) {
  // Held to the end, so the state cannot change through this store's connection between its check
  // and the folder's; after the return it can.
  auto held = store.lock_connection();
  auto contribution = TRY(read_contribution(held.connection(), contribution_id, project_id));
  if (contribution.state != "open") {
    return std::unexpected(api_error(409, "This contribution was decided. Reopen it to work on it again."));
  }
  auto folder = contribution_folder_path(store.root(), contribution.id);
  if (!is_folder(folder)) {
    return std::unexpected(api_error(409, "This contribution's folder is missing. A capture with files recreates it."));
  }
  return folder;
}

// A database failure and an unknown id both end as none. The id becomes part of a path only after
// a row with it was found.
std::optional<fs::path> existing_contribution_folder(CorvanaStore& store, std::string_view contribution_id) {
  auto held = store.lock_connection();
  auto found = query_optional(held.connection(), "SELECT id FROM corvana_contributions WHERE id=?",
                              [](const DbRow& row) { return row.text(0); }, contribution_id);
  if (!found || !*found) return std::nullopt;
  auto folder = contribution_folder_path(store.root(), contribution_id);
  if (!is_folder(folder)) return std::nullopt;
  return folder;
}

}  // namespace elvast::corvana
