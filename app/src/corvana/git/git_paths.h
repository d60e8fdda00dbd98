#pragma once
// The names git will not store. Git refuses a path whose parts could reach
// its own folder on some computer: ".git" itself, and every name that
// Windows (NTFS) or macOS (HFS+) treats as the same folder. The store refuses
// them first, by name, so that no capture reaches git with one and no
// repository holds one that a clone elsewhere would trip over.
#include <string_view>

namespace elvast::corvana {

// True when one part of a path stands for git's own folder: ".git" in any
// letter case; on NTFS also "git~1", either followed only by dots and spaces
// or by an alternate data stream (":..."); on HFS+ ".git" with any of the
// code points that HFS+ leaves out of names anywhere in it.
bool names_git_folder(std::string_view part);

// True when git refuses to store an entry at this "/"-separated relative
// path: a part that is empty, "." or ".." or that names git's folder, or, for
// a symbolic link, a part that stands for ".gitmodules" (git reads that
// file, and would follow the link out of the repository).
bool git_refuses_path(std::string_view path, bool is_link);

}  // namespace elvast::corvana
