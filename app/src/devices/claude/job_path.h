#pragma once
// Where a path leads for a process of an agent job, found the way the kernel
// walks it for that process: one component after the other, each link
// followed where it stands. /proc's links to a process's own folders
// (/proc/self/cwd, /proc/thread-self/root, ...) name the job's folders, not
// this program's, so they are read as the job sees them or not at all.
#include <filesystem>
#include <optional>
#include <span>

namespace elvast {

// The place an absolute path leads to for a job process whose current
// folder is `folder`: every link followed, "." and ".." applied where they
// stand. A path whose end does not exist yet leads to its nearest existing
// folder with the rest below it, as a file about to be made does. None when
// the place cannot be known: a link that leads nowhere or loops, a folder
// that cannot be read, a ".." below a part that does not exist, any process
// folder other than the job's own current and root folder (its descriptors,
// its program, another process).
std::optional<std::filesystem::path> resolve_for_job(const std::filesystem::path& path,
                                                     const std::filesystem::path& folder);

// Whether a resolved place lies in one of the granted folders, component by
// component; granted folders that do not exist are passed over.
bool within_granted_folders(std::span<const std::filesystem::path> folders, const std::filesystem::path& resolved);

}  // namespace elvast
