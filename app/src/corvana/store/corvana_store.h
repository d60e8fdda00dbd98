#pragma once
// The handle of the Corvana store of one process: its folder tree under
// <data>/corvana (bare repositories, contribution work folders, git's private
// engine folder), corvana.sqlite behind the connection lock, the git engine
// (or why there is none), looked for the first time git is needed so that
// opening the store starts no program, the person on whose behalf the
// person's own changes are recorded, and the repository lock.
//
// Lock order: a change takes the repository lock first and holds it to its
// end, and takes the connection lock inside it as often as it needs; a pure
// reader takes only the connection lock. Nothing takes the repository lock
// while holding the connection lock.
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"
#include "corvana/git/git_engine.h"
#include "corvana/store/corvana_actor.h"
#include "db/db_connection.h"
#include "db/db_lock.h"

namespace elvast::memory {
class MemoryStore;
}

namespace elvast::corvana {

class CorvanaStore {
 public:
  // Exclusive use of the connection for as long as it lives.
  using ConnectionLock = DbLock;

  using EngineSearch = std::function<std::expected<GitEngine, std::string>()>;

  CorvanaStore(std::filesystem::path root, CorvanaActor default_actor, EngineSearch find_engine,
               DbConnection connection);

  const std::filesystem::path& root() const { return root_; }
  const CorvanaActor& default_actor() const { return default_actor_; }
  // The engine, or the sentence why git is unavailable; looked for on the
  // first call (callers at once wait for that one search), then kept while
  // the store lives, unless its git's folder has since become one an agent
  // may write: git runs outside any wall, so it is then looked for again.
  const std::expected<GitEngine, std::string>& engine() const;

  std::unique_lock<std::mutex> lock_repository() { return std::unique_lock(repository_mutex_); }
  // A transaction an earlier holder left open is rolled back first.
  ConnectionLock lock_connection() { return ConnectionLock(connection_mutex_, connection_); }

  // The Memory store that serves the application data of releases: set once
  // (false when one is attached already, and the given handle is dropped),
  // then read by whoever needs it.
  bool attach_memory(std::shared_ptr<memory::MemoryStore> memory);
  std::shared_ptr<memory::MemoryStore> attached_memory() const;

 private:
  std::filesystem::path root_;
  CorvanaActor default_actor_;
  EngineSearch find_engine_;
  mutable std::mutex engine_mutex_;
  // Every engine found, the last one current; one given out earlier stays
  // valid for the store's life, as callers hold it while they run git.
  mutable std::deque<std::expected<GitEngine, std::string>> engines_;
  std::mutex repository_mutex_;
  std::mutex connection_mutex_;
  DbConnection connection_;
  mutable std::mutex memory_mutex_;
  std::shared_ptr<memory::MemoryStore> attached_memory_;
};

// Makes <root>/projects and <root>/work, opens corvana.sqlite (WAL,
// synchronous FULL, foreign keys, 5 s busy timeout) with its schema and adds
// the releases table; git is looked for in `search` when first needed (its
// absence is no failure). A folder failure is 503, a database failure 500; no
// half-opened store is returned.
std::expected<std::shared_ptr<CorvanaStore>, ApiError> open_corvana_store(const std::filesystem::path& root,
                                                                          std::string_view person_name,
                                                                          const GitSearch& search = system_git_search());

// <root>/projects/<project id>.git
std::filesystem::path project_repository_path(const std::filesystem::path& root, std::string_view project_id);
// <root>/work/<name>; callers pass the contribution id.
std::filesystem::path contribution_folder_path(const std::filesystem::path& root, std::string_view name);
// The one folder under which every contribution is worked on: <root>/work.
std::set<std::filesystem::path> corvana_work_folders(const CorvanaStore& store);

// {available, engine: "git", reason, version}
nlohmann::json git_engine_status(const CorvanaStore& store);
// The engine, or 503 with the reason git is unavailable.
std::expected<std::reference_wrapper<const GitEngine>, ApiError> require_git_engine(const CorvanaStore& store);

// The work folder of an open contribution of the project; 404 when there is
// no such contribution, 409 when it was decided or its folder is missing.
// Takes the connection lock itself.
std::expected<std::filesystem::path, ApiError> open_contribution_folder(CorvanaStore& store,
                                                                        std::string_view project_id,
                                                                        std::string_view contribution_id);
// The folder of a contribution that exists and whose folder is there; none
// in every other case. Takes the connection lock itself.
std::optional<std::filesystem::path> existing_contribution_folder(CorvanaStore& store,
                                                                  std::string_view contribution_id);

// True when the path is a directory, links followed.
bool is_folder(const std::filesystem::path& path);

}  // namespace elvast::corvana
