#pragma once
// What a work folder holds, read by the store itself before git sees it: the
// files that a capture can store, and what it cannot, each with the reason a
// person is told. Git would record a folder holding its own repository as a
// bare reference to that repository's commit (or refuse it when it has none),
// and it fails a whole capture on one name it refuses, so the folder is read
// here and git is handed exactly the files to store.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"

namespace elvast::corvana {

enum class LeftOutReason {
  repository_records,  // a ".git" folder or file: a repository's own records
  refused_name,        // a name git will not store
  unreadable,          // a folder or file that could not be read
};

// Something in the folder that is not stored, with "/" between its parts.
struct LeftOutFile {
  std::string path;
  LeftOutReason reason;

  bool operator==(const LeftOutFile&) const = default;
};

// The sentence that tells a person why it was left out.
std::string_view left_out_reason_text(LeftOutReason reason);

struct FolderFiles {
  std::vector<std::string> files;     // regular files and links, "/" between parts
  std::vector<LeftOutFile> left_out;  // nothing below these was read
};

// Every regular file and link below the folder; links are not followed and
// other kinds of entries (pipes, sockets, devices) are passed over, as git
// does. A folder or file named ".git" is left out with everything in it, so
// the files of a repository inside the folder are files like the others.
// 503 when the folder itself cannot be read.
std::expected<FolderFiles, ApiError> list_folder_files(const std::filesystem::path& folder);

}  // namespace elvast::corvana
