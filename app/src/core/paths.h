#pragma once
// Checks of file paths that come from pages: confinement to the folders a
// window opened, and whether a path names a file in full.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace elvast {

// The canonical form of `path` (all links followed) when it is absolute, has
// no ".." component and lies in one of the folders (or is one); otherwise
// "That file is outside the folders opened in this window.". A path that does
// not exist yet is placed by its parent's canonical form and its final name;
// a link that points nowhere is refused, since a write through it could land
// anywhere.
std::expected<std::filesystem::path, std::string> resolve_inside_folders(std::span<const std::filesystem::path> folders,
                                                                         std::string_view path);

// True when the path is absolute, ends in a name (not in the root or "..")
// and has no ".." component.
bool is_full_path(std::string_view path);

// True when a component of the path is "..".
bool has_parent_component(std::string_view path);
// True when the path is the folder or lies beneath it, compared component by
// component (so /a/bc does not lie within /a/b). Both should be canonical.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// The absolute folders of a PATH-style list (entries split at ":"), in order.
// Empty and relative entries are dropped: they would name folders relative to
// wherever this program happens to run.
std::vector<std::filesystem::path> absolute_path_entries(std::string_view list);

}  // namespace elvast
