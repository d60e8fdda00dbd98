#include "delivery/store/job_folders.h"

#include "core/json_reader.h"
#include "db/db_query.h"
#include "devices/claude/job_access.h"

namespace elvast::delivery {

namespace fs = std::filesystem;

fs::path job_scratch_folder(const fs::path& delivery_folder, std::string_view job_id) {
  return delivery_folder / "scratch" / job_id;
}

fs::path job_claude_state_folder(const fs::path& delivery_folder, std::string_view job_id) {
  return delivery_folder / "claude-state" / job_id;
}

std::vector<fs::path> job_writable_folders(DeliveryStore& store) {
  std::vector<fs::path> folders = {store.folder() / "scratch", store.folder() / "claude-state"};
  DbResult<std::vector<std::string>> policies = [&] {
    DbLock held = store.lock();
    return query_text_column(held.connection(), "SELECT policy FROM jobs");
  }();
  // Unread, the jobs' folders could be anywhere: the whole file system counts
  // as theirs, so lookups find no program until the store reads again.
  if (!policies) return {fs::path("/")};
  for (const std::string& policy : *policies) {
    auto json = read_json(policy);
    if (!json) continue;
    JobAccess access = parse_job_access(*json);
    folders.insert(folders.end(), access.folders.begin(), access.folders.end());
    if (access.scratch) folders.push_back(*access.scratch);
  }
  return folders;
}

}  // namespace elvast::delivery
