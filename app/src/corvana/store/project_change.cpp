/*
 * Opens a change by gathering the locks and the checked project into one ProjectChange, and looks
 * up the commit on which changes to the accepted line build.
 */
#include "corvana/store/project_change.h"

#include "core/try.h"
#include "corvana/git/git_objects.h"
#include "corvana/store/request_body.h"

namespace elvast::corvana {

std::expected<ProjectChange, ApiError> begin_project_change(CorvanaStore& store, std::string_view project_id,
                                                            std::optional<std::int64_t> revision) {
  // The order, repository before connection, must be the same wherever both are taken, or two
  // changes could wait on each other. A failed read or check releases both.
  auto repository = store.lock_repository();
  auto connection = store.lock_connection();
  auto project = TRY(read_project(connection.connection(), project_id));
  if (revision) TRY(check_project_revision(project, *revision));
  return ProjectChange(std::move(repository), std::move(connection), std::move(project));
}

std::expected<std::string, ApiError> accepted_commit(const GitEngine& engine, const std::filesystem::path& repository) {
  auto main = resolve_commit(engine, repository, "refs/heads/main");
  if (!main) return std::unexpected(api_error(500, "This project has lost its accepted line."));
  return std::move(*main);
}

}  // namespace elvast::corvana
