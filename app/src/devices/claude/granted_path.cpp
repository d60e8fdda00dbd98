// Where a path named in a tool request really lands, and whether that is
// inside the folders a job was granted.
#include <array>
#include <vector>

#include "core/ascii_case.h"
#include "core/text.h"
#include "core/url.h"
#include "devices/claude/permission_policy.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSeparators = "/\\";

// Both "/" and "\" separate components: a request may write either, and
// reading "\" as a separator only ever finds more ".." components.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find_first_of(kSeparators, at);
    if (end == std::string_view::npos) end = path.size();
    pieces.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return pieces;
}

bool is_device_name(std::string_view path) {
  return path == "nul" || path == "NUL" || path == "/dev/null" || path == "/dev/stdout" || path == "/dev/stderr";
}

// The canonical place of a path: the path itself when it exists, else its
// nearest existing ancestor with the rest of the path below it. Something
// that exists but has no canonical form (a link pointing nowhere, a loop, a
// folder we may not read) is refused: a write would follow it elsewhere.
std::optional<fs::path> canonical_place(const fs::path& candidate) {
  fs::path existing = candidate;
  std::vector<fs::path> below;
  while (true) {
    std::error_code error;
    fs::path resolved = fs::canonical(existing, error);
    if (!error) {
      for (auto name = below.rbegin(); name != below.rend(); ++name) resolved /= *name;
      return resolved.lexically_normal();
    }
    auto status = fs::symlink_status(existing, error);
    bool missing = error ? error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory
                         : status.type() == fs::file_type::not_found;
    if (!missing || !existing.has_relative_path()) return std::nullopt;
    below.push_back(existing.filename());
    existing = existing.parent_path();
  }
}

bool lies_within(const fs::path& path, const fs::path& folder) {
  auto [folder_end, path_end] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end();
}

bool within_granted(std::span<const fs::path> folders, const fs::path& resolved) {
  for (const fs::path& folder : folders) {
    std::error_code error;
    fs::path root = fs::canonical(folder, error);
    if (!error && lies_within(resolved, root)) return true;
  }
  return false;
}

// Whether the place is one of the three things that make its folder a
// repository to git (HEAD, objects/, refs/) while the folder already holds
// another, or does not exist yet (an earlier command of the same text may
// copy one there): making it could finish a repository whose config the
// agent wrote.
bool completes_repository(const fs::path& place) {
  constexpr std::array<std::string_view, 3> kParts = {"HEAD", "objects", "refs"};
  std::string name = place.filename().string();
  if (std::find(kParts.begin(), kParts.end(), name) == kParts.end()) return false;
  const fs::path folder = place.parent_path();
  std::error_code missing;
  if (!fs::exists(fs::symlink_status(folder, missing))) return true;
  return std::any_of(kParts.begin(), kParts.end(), [&](std::string_view other) {
    std::error_code error;
    return other != name && fs::exists(fs::symlink_status(folder / other, error));
  });
}

}  // namespace

bool path_in_granted_folders(std::span<const fs::path> folders, std::string_view path) {
  if (folders.empty()) return path_in_granted_folders_from(folders, path, fs::path());
  return path_in_granted_folders_from(folders, path, folders.back());
}

bool path_in_granted_folders_from(std::span<const fs::path> folders, std::string_view path, const fs::path& folder) {
  std::string trimmed = trim_unicode(path);
  std::string_view text = strip_quote_characters(trimmed);
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  if (is_device_name(text)) return true;
  auto pieces = components(text);
  if (std::find(pieces.begin(), pieces.end(), "..") != pieces.end()) return false;
  if (text.starts_with('~') || text.starts_with('\\')) return false;
  // A drive ("C:src", "C:\x") or a PowerShell drive ("HKLM:\x", "env:x") names
  // no place under a granted folder.
  if (pieces.front().find(':') != std::string::npos) return false;
  fs::path candidate;
  if (text.starts_with('/')) {
    candidate = "/";
  } else {
    if (folder.empty()) return false;
    candidate = folder;
  }
  for (const std::string& piece : pieces) {
    if (!piece.empty() && piece != ".") candidate /= piece;
  }
  auto resolved = canonical_place(candidate);
  return resolved && within_granted(folders, *resolved);
}

bool name_leads_outside(std::span<const fs::path> folders, std::string_view name, const fs::path& folder) {
  // A name longer than a file name can be opens nothing.
  if (name.empty() || name.size() > 255 || folder.empty() || name.find('\0') != std::string_view::npos) return false;
  auto resolved = canonical_place(folder / fs::path(name));
  return !resolved || !within_granted(folders, *resolved);
}

std::optional<fs::path> folder_after_change(const fs::path& folder, std::string_view target) {
  if (target.empty() || target.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path candidate = target.starts_with('/') ? fs::path(target) : folder / fs::path(target);
  std::error_code error;
  fs::path resolved = fs::canonical(candidate, error);
  if (error || !fs::is_directory(resolved, error)) return std::nullopt;
  return resolved;
}

bool is_repository_folder(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder / "objects", error) && fs::is_directory(folder / "refs", error);
}

bool path_in_repository_control(std::span<const fs::path> folders, std::string_view path) {
  return path_in_repository_control_from(path, folders.empty() ? fs::path() : folders.back());
}

bool path_in_repository_control_from(std::string_view path, const fs::path& folder) {
  std::string trimmed = trim_unicode(path);
  std::string_view text = strip_quote_characters(trimmed);
  auto names_control = [](const auto& pieces) {
    return std::any_of(pieces.begin(), pieces.end(), [](const auto& piece) {
      return ascii_lower(std::string_view(piece.native())) == ".git";
    });
  };
  std::vector<fs::path> written;
  for (const std::string& piece : components(text)) written.emplace_back(piece);
  if (names_control(written)) return true;
  if (text.empty() || text.find('\0') != std::string_view::npos || (!text.starts_with('/') && folder.empty())) {
    return false;
  }
  const fs::path candidate = text.starts_with('/') ? fs::path(text) : folder / fs::path(text);
  // A link inside the folder may lead into a control folder, and git takes
  // any folder holding objects/ and refs/ for a repository, whatever its
  // name: its HEAD and config are control files too.
  auto resolved = canonical_place(candidate);
  if (!resolved) return false;
  if (names_control(*resolved)) return true;
  for (fs::path place = *resolved; place.has_relative_path(); place = place.parent_path()) {
    if (is_repository_folder(place) || completes_repository(place)) return true;
  }
  return false;
}

bool is_local_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url || !url->host) return false;
  std::string host = lower_case(*url->host);
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace elvast
