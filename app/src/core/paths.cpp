#include "core/paths.h"

#include <algorithm>
#include <vector>

namespace elvast {
namespace {

constexpr std::string_view kOutside = "That file is outside the folders opened in this window.";

// The path's components without empty and "." pieces (so "/a//./b/" is a, b).
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> pieces;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto piece = path.substr(0, slash);
    if (!piece.empty() && piece != ".") pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return pieces;
}

// The canonical form of an existing path, or of a new name in an existing
// folder. A link that points nowhere exists but has no canonical form, so it
// is refused rather than placed as a new name that a write would follow.
std::optional<std::filesystem::path> canonical_place(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(path, error);
  if (!error && std::filesystem::exists(status)) {
    auto resolved = std::filesystem::canonical(path, error);
    if (error) return std::nullopt;
    return resolved;
  }
  auto parent = std::filesystem::canonical(path.parent_path(), error);
  if (error) return std::nullopt;
  return parent / path.filename();
}

}  // namespace

bool has_parent_component(std::string_view path) {
  auto pieces = components(path);
  return std::find(pieces.begin(), pieces.end(), "..") != pieces.end();
}

bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto [folder_end, path_end] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end();
}

std::expected<std::filesystem::path, std::string> resolve_inside_folders(std::span<const std::filesystem::path> folders,
                                                                         std::string_view path) {
  auto refuse = [] { return std::unexpected(std::string(kOutside)); };
  if (path.find('\0') != std::string_view::npos || !path.starts_with('/') || has_parent_component(path)) return refuse();
  // A trailing "/" or "/." would make the parent below the file itself.
  std::filesystem::path candidate(path);
  while (!candidate.has_filename() || candidate.filename() == ".") {
    if (candidate == candidate.root_path()) return refuse();
    candidate = candidate.parent_path();
  }
  auto resolved = canonical_place(candidate);
  if (!resolved) return refuse();
  std::error_code error;
  for (const auto& folder : folders) {
    auto root = std::filesystem::canonical(folder, error);
    if (error) continue;
    if (lies_within(*resolved, root)) return *resolved;
  }
  return refuse();
}

bool is_full_path(std::string_view path) {
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
  auto pieces = components(path);
  return !pieces.empty() && std::find(pieces.begin(), pieces.end(), "..") == pieces.end();
}

std::vector<std::filesystem::path> absolute_path_entries(std::string_view list) {
  std::vector<std::filesystem::path> folders;
  while (true) {
    const auto colon = list.find(':');
    const auto entry = list.substr(0, colon);
    if (entry.starts_with('/')) folders.emplace_back(entry);
    if (colon == std::string_view::npos) return folders;
    list.remove_prefix(colon + 1);
  }
}

}  // namespace elvast
