#pragma once
// The start every change of a project shares: the repository lock, then the
// connection lock, the project read and the revision the caller saw
// compared. The connection is given up before the answer is built; the
// repository lock is held until the change is dropped, so no other change
// comes between a write and the answer that shows it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "corvana/git/git_engine.h"
#include "corvana/store/corvana_rows.h"
#include "corvana/store/corvana_store.h"

namespace elvast::corvana {

class ProjectChange {
 public:
  ProjectChange(std::unique_lock<std::mutex> repository, CorvanaStore::ConnectionLock connection, Project project)
      : repository_(std::move(repository)), connection_(std::move(connection)), project_(std::move(project)) {}

  DbConnection& connection() { return connection_->connection(); }
  const Project& project() const { return project_; }
  // Lets readers at the database again; the repository stays locked.
  void release_connection() { connection_.reset(); }

 private:
  std::unique_lock<std::mutex> repository_;
  std::optional<CorvanaStore::ConnectionLock> connection_;
  Project project_;
};

// Both locks, the project (404 when it is not there) and, when a revision is
// given, the check that it is still the project's (409).
std::expected<ProjectChange, ApiError> begin_project_change(CorvanaStore& store, std::string_view project_id,
                                                            std::optional<std::int64_t> revision);

// The commit of refs/heads/main, or 500 "This project has lost its accepted
// line.".
std::expected<std::string, ApiError> accepted_commit(const GitEngine& engine, const std::filesystem::path& repository);

}  // namespace elvast::corvana
