#pragma once
// What a folder tree holds that a command walking it could be led by: links
// (and where they lead) and repositories' control folders. Commands that
// copy, unpack into or read through a tree reach further than its name.
#include <filesystem>
#include <span>

namespace elvast {

struct FolderScan {
  bool holds_link = false;
  // A link that leads out of the granted folders, or that cannot be
  // followed.
  bool link_out = false;
  // A ".git" (in any letter case) or a folder git takes for a repository.
  bool control = false;
  // More entries than are looked at, or a folder that could not be read:
  // anything may be there.
  bool incomplete = false;

  bool clean_of_links_out() const { return !link_out && !incomplete; }
};

enum class FollowLinks { no, yes };

// The tree at `place` (a file, a folder or a link; nothing when missing), as
// a process of the job in `folder` finds it. With FollowLinks::yes a link to
// a folder inside the grant is walked too, as a reader that follows links
// walks it.
FolderScan scan_folder(const std::filesystem::path& place, std::span<const std::filesystem::path> granted,
                       const std::filesystem::path& folder, FollowLinks follow);

}  // namespace elvast
