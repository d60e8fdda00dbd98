#pragma once
// The text rules of package ids, versions and file paths. They guard every
// place where a name from a page or a manifest becomes part of a path under
// the registry's folder, so none can leave it.
#include <string_view>

namespace elvast::packages {

// 1 to 40 bytes of a-z, 0-9 and "-".
bool is_plain_package_id(std::string_view id);
// 1 to 40 bytes of a-z, A-Z, 0-9, "." and "-"; "." and ".." are refused,
// since they would name the id's folder or the registry itself.
bool is_plain_package_version(std::string_view version);
// 1 to 120 bytes of a-z, A-Z, 0-9, ".", "_", "-" and "/" between segments;
// no leading "/", and no segment that is empty, "." or "..".
bool is_safe_package_path(std::string_view path);

}  // namespace elvast::packages
