#include "core/agent_folders.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/paths.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

struct Sources {
  std::mutex mutex;
  std::uint64_t next = 1;
  std::vector<std::pair<std::uint64_t, AgentFolderList>> lists;
};

Sources& sources() {
  static Sources* all = new Sources();  // never destroyed: lookups may run while the process ends
  return *all;
}

bool is_within(const fs::path& path, const fs::path& folder) {
  if (folder.empty()) return false;
  auto [ends, inside] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return ends == folder.end();
}

// The path with every link resolved as far as it exists, or as written when
// even that cannot be worked out.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? path.lexically_normal() : real;
}

// A folder written with a trailing "/" has an empty last piece, which would
// make nothing lie inside it.
fs::path without_trailing_slash(fs::path path) {
  path = path.lexically_normal();
  if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  return path;
}

}  // namespace

AgentFolderSource::AgentFolderSource(AgentFolderList list) {
  Sources& all = sources();
  std::lock_guard held(all.mutex);
  id_ = all.next++;
  all.lists.emplace_back(id_, std::move(list));
}

AgentFolderSource::~AgentFolderSource() {
  Sources& all = sources();
  std::lock_guard held(all.mutex);
  std::erase_if(all.lists, [this](const auto& entry) { return entry.first == id_; });
}

std::vector<fs::path> agent_folders() {
  std::vector<AgentFolderList> lists;
  {
    Sources& all = sources();
    std::lock_guard held(all.mutex);
    for (const auto& [id, list] : all.lists) lists.push_back(list);
  }
  // Asked without the lock: a source reads a store, which takes its own.
  std::vector<fs::path> folders;
  for (const AgentFolderList& list : lists) {
    for (fs::path& folder : list()) {
      if (!folder.empty()) folders.push_back(std::move(folder));
    }
  }
  return folders;
}

bool lies_within_any(const fs::path& folder, const std::vector<fs::path>& roots) {
  const fs::path written = without_trailing_slash(folder);
  const fs::path real = resolved(written);
  return std::any_of(roots.begin(), roots.end(), [&](const fs::path& root) {
    const fs::path root_written = without_trailing_slash(root);
    return is_within(written, root_written) || is_within(real, resolved(root_written));
  });
}

bool lies_in_agent_folder(const fs::path& program) {
  const std::vector<fs::path> roots = agent_folders();
  if (lies_within_any(program.parent_path(), roots)) return true;
  // A link to a program elsewhere runs what lies there.
  std::error_code error;
  const fs::path real = fs::canonical(program, error);
  return !error && lies_within_any(real.parent_path(), roots);
}

std::vector<fs::path> outside_agent_folders(std::vector<fs::path> folders) {
  const std::vector<fs::path> roots = agent_folders();
  if (roots.empty()) return folders;
  std::erase_if(folders, [&](const fs::path& folder) { return lies_within_any(folder, roots); });
  return folders;
}

std::string path_outside_agent_folders(std::string_view list) {
  std::string joined;
  for (const fs::path& folder : outside_agent_folders(absolute_path_entries(list))) {
    if (!joined.empty()) joined.push_back(':');
    joined += folder.string();
  }
  return joined;
}

}  // namespace elvast
