#pragma once
// The layer under a Landlock wall that keeps what Landlock has no right for.
// Landlock governs opening, making, moving and removing files, but not a
// file's mode, owner, times or extended attributes: without this layer a
// confined command could make a private key outside its grant readable to
// every account, mark a file to be run or rewind its times. A read-only
// mount refuses all of those, and writes, whatever the file's owner.
//
// So the child enters a user and mount namespace of its own (its account's
// own ids mapped to themselves, nothing else) in which every mount is
// read-only but for the writable places, each mounted again over itself as
// it was. The kernel keeps a Landlock-confined process from changing mounts,
// so nothing started inside can undo it. Where this computer lets no
// ordinary account make a user namespace the layer cannot be had, and
// Landlock holds alone.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace elvast {

class ReadOnlyMounts {
 public:
  // Notes each existing writable place (resolved, with its file's identity,
  // so that a place swapped for a link during the start is refused rather
  // than made writable). Fails with the system's text.
  static std::expected<ReadOnlyMounts, std::string> prepare(const std::vector<std::filesystem::path>& writable);

  // In the child, single-threaded and before Landlock is entered: the new
  // namespaces, then every mount read-only but the writable places. False
  // (errno set) when the kernel refuses a step. Async-signal-safe. The
  // child's folder must be entered again afterwards by its path, as the one
  // it is in lies on the mount beneath.
  bool enter() const;

 private:
  struct Place {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
  };
  std::vector<Place> places_;
  std::string uid_map_;
  std::string gid_map_;
  // Room for the descriptors the child opens, one for each place and one for
  // its copy; filled in the child only.
  mutable std::vector<int> opened_;
};

// Whether the layer can be had here: a trial in a child of its own.
bool read_only_mounts_work();

}  // namespace elvast
