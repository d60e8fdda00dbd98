#pragma once
// The copy of a folder tree that a sandbox's layer is saved and restored
// with. Its source may be changed meanwhile by the sandbox's own programs,
// which are anyone's, so the copy holds out against what they can make:
// - it walks by open handles and never follows a link: a link is copied as a
//   link, and a folder swapped for a link while it runs is left out rather
//   than entered, so nothing outside the sandbox is read into its layer;
// - holes stay holes (a file of 50 GB made with `truncate` takes no room),
//   and the names of one file (hard links) stay one file, so the copy takes
//   the room the files take and no more (a later name is linked to the first
//   copy by its path, so one whose path is longer than the system takes, or
//   past what the copy keeps of such paths, is copied as a file of its own,
//   its room counted);
// - it is bounded: by a number of bytes (the layer's size, and the room this
//   computer's disk has to spare), by a number of entries, and by a depth
//   of folders past which nesting is left out instead of exhausting the walk
//   or this program's open files (a walk holds a few for each folder it is
//   in, and a person's session lets a program open only 1,024);
// - what it cannot read (a file its owner made unreadable) is left out and
//   counted, never a failure of the whole copy; only what stops the copy
//   where it writes (a full disk, a bound passed) fails it.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.h"

namespace elvast::devices {

inline constexpr int kLayerDepthLimit = 256;

// The depth a walk that holds `per_folder` descriptors for each folder it is
// in may reach: kLayerDepthLimit where this program has room for it, and
// otherwise what a quarter of the descriptors it may still open allows, so
// that the rest of the program, and walks beside this one, keep theirs.
int walk_depth_limit(int per_folder);
inline constexpr std::uint64_t kLayerEntryLimit = 1'000'000;

// Who what the copy makes belongs to, when that is not this program's account
// (a sandbox of a program run as root, whose user is an unprivileged id of its
// own): it is made as that id.
struct LayerOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

struct CopyBounds {
  // The data the copy may hold, files it shares with an earlier copy included.
  std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
  // The data it may write anew (the room the target's disk has to spare).
  std::uint64_t new_bytes = std::numeric_limits<std::uint64_t>::max();
};

class TreeCopy {
 public:
  // `target_root` is the folder every copied path is named from (for hard
  // links); `owner` may be null.
  TreeCopy(int target_root, const LayerOwner* owner, CopyBounds bounds)
      : target_root_(target_root), owner_(owner), bounds_(bounds) {}

  // Copies the tree under `from` into the empty folder `to`, `path` being
  // `to` named from the target root ("" for the root). `previous`, when not
  // -1, is the same folder of an earlier copy whose unchanged files are
  // shared rather than copied again.
  std::expected<void, std::string> copy(int from, int to, int previous, const std::string& path, int depth = 0);

  std::uint64_t bytes() const { return bytes_; }
  // The entries left out, and why the first of them was.
  std::uint64_t left_out() const { return left_out_; }
  const std::string& left_out_reason() const { return left_out_reason_; }

 private:
  std::expected<void, std::string> copy_entry(int from, int to, int previous, const std::string& path, int depth,
                                              const char* name);
  std::expected<void, std::string> copy_file(int from, int to, int previous, const std::string& path,
                                             const char* name, const struct stat& info);
  std::expected<void, std::string> copy_data(int source, int target, off_t size);
  std::expected<void, std::string> take(std::uint64_t bytes, bool written);
  // A failure of the source for `error_number`: nothing when the entry
  // changed meanwhile or cannot be read (then it is left out), else the
  // failure.
  std::expected<void, std::string> source_failure(int error_number);
  void leave_out(std::string_view why);

  int target_root_;
  // Each folder being copied holds its listing, itself, its copy and its
  // earlier copy open.
  int depth_limit_ = walk_depth_limit(4);
  const LayerOwner* owner_;
  CopyBounds bounds_;
  std::uint64_t bytes_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t entries_ = 0;
  std::uint64_t left_out_ = 0;
  std::string left_out_reason_;
  // The first copy of each file with more than one name, by the source's
  // device and inode, named from the target root, and the bytes of those
  // names, which are bounded.
  std::map<std::pair<dev_t, ino_t>, std::string> linked_;
  std::size_t linked_bytes_ = 0;
};

// The folder `name` in `parent`, opened for reading, never through a link.
UniqueFd open_folder_at(int parent, const char* name);

// The bytes the files under `folder` take (their allocated blocks, each file
// once however many names it has), links not followed; what vanishes
// meanwhile is not counted. Nothing when `folder` cannot be listed.
std::expected<std::uint64_t, std::string> tree_bytes(int folder);

}  // namespace elvast::devices
