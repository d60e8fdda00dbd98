#include "devices/claude/folder_scan.h"

#include <set>
#include <vector>

#include "devices/claude/job_path.h"
#include "devices/claude/permission_policy.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

// Enough for a project with its dependencies; a larger tree is not walked
// on every command.
constexpr int kMostEntries = 20000;

// Walks with a list of its own rather than by recursion: a tree of links
// leading from folder to folder can be as long as the entries allowed.
class Scanner {
 public:
  Scanner(std::span<const fs::path> granted, const fs::path& folder, FollowLinks follow)
      : granted_(granted), folder_(folder), follow_(follow) {}

  FolderScan run(const fs::path& place) {
    entry(place);
    while (!folders_.empty() && !scan_.incomplete) {
      fs::path next = std::move(folders_.back());
      folders_.pop_back();
      folder(next);
    }
    return scan_;
  }

 private:
  void entry(const fs::path& path) {
    if (++seen_ > kMostEntries) {
      scan_.incomplete = true;
      return;
    }
    std::error_code error;
    auto status = fs::symlink_status(path, error);
    if (error || status.type() == fs::file_type::not_found) return;
    if (is_control_folder_name(path.filename())) scan_.control = true;
    if (status.type() == fs::file_type::symlink) {
      link(path);
    } else if (status.type() == fs::file_type::directory) {
      folders_.push_back(path);
    }
  }

  void link(const fs::path& path) {
    scan_.holds_link = true;
    auto resolved = resolve_for_job(path, folder_);
    if (!resolved || !within_granted_folders(granted_, *resolved)) {
      scan_.link_out = true;
      return;
    }
    std::error_code error;
    if (follow_ == FollowLinks::yes && fs::is_directory(*resolved, error)) folders_.push_back(*resolved);
  }

  void folder(const fs::path& path) {
    // A folder reached twice (through a link, or a link loop) is walked once.
    std::error_code error;
    fs::path identity = fs::canonical(path, error);
    if (error) {
      scan_.incomplete = true;
      return;
    }
    if (!walked_.insert(identity).second) return;
    if (is_repository_folder(path)) scan_.control = true;
    fs::directory_iterator entries(path, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      entry(entries->path());
      if (scan_.incomplete) return;
    }
    if (error) scan_.incomplete = true;
  }

  std::span<const fs::path> granted_;
  const fs::path& folder_;
  FollowLinks follow_;
  FolderScan scan_;
  std::vector<fs::path> folders_;  // still to walk
  std::set<fs::path> walked_;
  int seen_ = 0;
};

}  // namespace

FolderScan scan_folder(const fs::path& place, std::span<const fs::path> granted, const fs::path& folder,
                       FollowLinks follow) {
  return Scanner(granted, folder, follow).run(place);
}

}  // namespace elvast
