/*
 * Walks a folder tree with a stack of folders still to read and sorts each entry into files to
 * store, things left out with a reason, or folders to read later. Trouble below the top is
 * recorded and the walk goes on; trouble with the top folder itself fails the whole listing.
 */
#include "corvana/git/folder_files.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "core/store_failures.h"
#include "corvana/git/git_paths.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

std::string_view left_out_reason_text(LeftOutReason reason) {
  switch (reason) {
    case LeftOutReason::repository_records:
      return "A git repository's own records are not stored; the files beside them are.";
    case LeftOutReason::refused_name:
      return "Git cannot store a file of this name. Rename it to capture it.";
    case LeftOutReason::unreadable:
      return "This could not be read, so it was not stored.";
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // when a new reason lacks its sentence.
  return "";
}

std::expected<FolderFiles, ApiError> list_folder_files(const fs::path& folder) {
  FolderFiles listing;
  // Folders still to read: their place and their path inside the folder.
  std::vector<std::pair<fs::path, std::string>> pending{{folder, ""}};
  while (!pending.empty()) {
    // The pair is moved out before pop_back destroys the element, and later additions to pending
    // cannot disturb it.
    auto [place, relative] = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    fs::directory_iterator entries(place, error);
    if (error) {
      // Only the top folder has an empty relative path, since every folder added later carries at
      // least its own name.
      if (relative.empty()) return std::unexpected(file_failure(error.message()));
      listing.left_out.push_back({relative, LeftOutReason::unreadable});
      continue;
    }
    // increment reports through error instead of throwing; on failure the iterator becomes the
    // end, so the loop stops and the check after it sees the error.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      const std::string name = entries->path().filename().native();
      const std::string path = joined(relative, name);
      std::error_code kind_error;
      // Describes the link itself, not its target, so a link to a folder is stored as a link and
      // cannot lead the walk into a cycle.
      const fs::file_status status = entries->symlink_status(kind_error);
      if (kind_error) {
        listing.left_out.push_back({path, LeftOutReason::unreadable});
        continue;
      }
      const bool link = fs::is_symlink(status);
      // This and the name check come before the folder test, so a folder left out by name is never
      // queued. Checking the single name is enough because the parents passed the same test.
      if (name == ".git") {
        listing.left_out.push_back({path, LeftOutReason::repository_records});
      } else if (git_refuses_path(name, link)) {
        listing.left_out.push_back({path, LeftOutReason::refused_name});
      } else if (fs::is_directory(status)) {
        pending.emplace_back(entries->path(), path);
      } else if (link) {
        listing.files.push_back(path);
      } else if (fs::is_regular_file(status)) {
        // Git would fail the whole capture on a file it cannot open.
        if (::access(entries->path().c_str(), R_OK) == 0) {
          listing.files.push_back(path);
        } else {
          listing.left_out.push_back({path, LeftOutReason::unreadable});
        }
      }
    }
    // A folder whose listing broke off partway: what was read is kept, and
    // the folder is named for the rest.
    if (error) {
      if (relative.empty()) return std::unexpected(file_failure(error.message()));
      listing.left_out.push_back({relative, LeftOutReason::unreadable});
    }
  }
  // Directory order is not fixed, so sorting gives a person the same list for the same folder.
  std::sort(listing.left_out.begin(), listing.left_out.end(),
            [](const LeftOutFile& a, const LeftOutFile& b) { return a.path < b.path; });
  return listing;
}

}  // namespace elvast::corvana
