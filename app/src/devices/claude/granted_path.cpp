// Where a path named in a tool request really lands, and whether that is
// inside the folders a job was granted.
#include <array>
#include <vector>

#include "core/ascii_case.h"
#include "core/text.h"
#include "core/url.h"
#include "devices/claude/job_path.h"
#include "devices/claude/permission_policy.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

// How a text names a place. A file tool's path may use either separator and
// carry blanks or quotes around it; PowerShell reads both separators and its
// drives ("HKLM:\x", "env:x"). To bash a word is exactly the name it opens:
// "/" is its only separator, and "C:x", "a\b" or "http://x" are names in
// the current folder like any other.
enum class Reading { tool, powershell, bash };

std::string_view separators(Reading reading) { return reading == Reading::bash ? "/" : "/\\"; }

std::vector<std::string> components(std::string_view path, Reading reading) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find_first_of(separators(reading), at);
    if (end == std::string_view::npos) end = path.size();
    pieces.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return pieces;
}

// The files every process may write to without reaching anything: the job's
// own output and nothing. Linux has no other device names; "nul" or "CON"
// are files like any other.
bool is_device_name(std::string_view path) {
  return path == "/dev/null" || path == "/dev/stdout" || path == "/dev/stderr";
}

// The absolute path a text names from `folder`, before any link is
// followed; none when it names no place under a granted folder whatever the
// links: a ".." anywhere, a home folder, a drive.
std::optional<fs::path> candidate_of(std::string_view text, const fs::path& folder, Reading reading) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  auto pieces = components(text, reading);
  if (std::find(pieces.begin(), pieces.end(), "..") != pieces.end()) return std::nullopt;
  if (text.starts_with('~')) return std::nullopt;
  if (reading != Reading::bash) {
    // A drive ("C:src", "C:\x") or a PowerShell drive ("HKLM:\x", "env:x")
    // names no place under a granted folder, nor does a path from the root
    // of the current drive.
    if (text.starts_with('\\') || pieces.front().find(':') != std::string::npos) return std::nullopt;
  }
  fs::path candidate;
  if (text.starts_with('/')) {
    candidate = "/";
  } else {
    if (folder.empty()) return std::nullopt;
    candidate = folder;
  }
  for (const std::string& piece : pieces) {
    if (!piece.empty() && piece != ".") candidate /= piece;
  }
  return candidate;
}

bool inside(std::span<const fs::path> folders, std::string_view text, const fs::path& folder, Reading reading) {
  if (is_device_name(text)) return true;
  auto candidate = candidate_of(text, folder, reading);
  if (!candidate) return false;
  auto resolved = resolve_for_job(*candidate, folder);
  return resolved && within_granted_folders(folders, *resolved);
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

template <typename Pieces>
bool names_control_folder(const Pieces& pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [](const auto& piece) { return is_control_folder_name(piece); });
}

bool in_control(std::string_view text, const fs::path& folder, Reading reading) {
  // Written as a control folder, in any reading of its separators.
  if (names_control_folder(components(text, Reading::tool))) return true;
  if (text.empty() || text.find('\0') != std::string_view::npos || (!text.starts_with('/') && folder.empty())) {
    return false;
  }
  fs::path candidate = text.starts_with('/') ? fs::path("/") : folder;
  for (const std::string& piece : components(text, reading)) {
    if (!piece.empty()) candidate /= piece;
  }
  // A link inside the folder may lead into a control folder, and git takes
  // any folder holding objects/ and refs/ for a repository, whatever its
  // name: its HEAD and config are control files too.
  auto resolved = resolve_for_job(candidate, folder);
  if (!resolved) return false;
  if (names_control_folder(*resolved)) return true;
  for (fs::path place = *resolved; place.has_relative_path(); place = place.parent_path()) {
    if (is_repository_folder(place) || completes_repository(place)) return true;
  }
  return false;
}

Reading reading_of(ShellDialect dialect) { return dialect == ShellDialect::bash ? Reading::bash : Reading::powershell; }

fs::path base_folder(std::span<const fs::path> folders) { return folders.empty() ? fs::path() : folders.back(); }

// A file tool's path with the blanks and quotes around it taken off, as a
// person would read it; the tool may open it exactly as written, so both
// readings are judged.
std::string trimmed_path(std::string_view path) {
  std::string trimmed = trim_unicode(path);
  return std::string(strip_quote_characters(trimmed));
}

}  // namespace

bool is_control_folder_name(const fs::path& piece) { return ascii_lower(std::string_view(piece.native())) == ".git"; }

bool path_in_granted_folders(std::span<const fs::path> folders, std::string_view path) {
  std::string trimmed = trimmed_path(path);
  if (trimmed.empty()) return false;
  fs::path base = base_folder(folders);
  return inside(folders, trimmed, base, Reading::tool) && (trimmed == path || inside(folders, path, base, Reading::tool));
}

bool word_in_granted_folders(std::span<const fs::path> folders, std::string_view word, const fs::path& folder,
                             ShellDialect dialect) {
  if (dialect == ShellDialect::powershell) {
    std::string trimmed = trimmed_path(word);
    if (!inside(folders, trimmed, folder, Reading::powershell)) return false;
  }
  return inside(folders, word, folder, reading_of(dialect));
}

std::optional<fs::path> word_place(std::string_view word, const fs::path& folder, ShellDialect dialect, FollowLast follow) {
  auto candidate = candidate_of(word, folder, reading_of(dialect));
  if (!candidate) return std::nullopt;
  // A word ending in "/" or "/." names what a link there leads to.
  bool names_folder_itself = word == "." || word.ends_with('/') || word.ends_with("/.");
  fs::path name = candidate->filename();
  if (follow == FollowLast::yes || names_folder_itself || name.empty() || !candidate->has_relative_path()) {
    return resolve_for_job(*candidate, folder);
  }
  auto parent = resolve_for_job(candidate->parent_path(), folder);
  if (!parent) return std::nullopt;
  return *parent / name;
}

std::optional<fs::path> folder_after_change(const fs::path& folder, std::string_view target) {
  if (target.empty() || target.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path candidate = target.starts_with('/') ? fs::path(target) : folder / fs::path(target);
  auto resolved = resolve_for_job(candidate, folder);
  std::error_code error;
  if (!resolved || !fs::is_directory(*resolved, error)) return std::nullopt;
  return resolved;
}

bool is_repository_folder(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(folder / "objects", error) && fs::is_directory(folder / "refs", error);
}

bool path_in_repository_control(std::span<const fs::path> folders, std::string_view path) {
  fs::path base = base_folder(folders);
  return in_control(path, base, Reading::tool) || in_control(trimmed_path(path), base, Reading::tool);
}

bool word_in_repository_control(std::string_view word, const fs::path& folder, ShellDialect dialect) {
  return in_control(word, folder, reading_of(dialect)) || in_control(trimmed_path(word), folder, reading_of(dialect));
}

bool is_local_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url || !url->host) return false;
  std::string host = lower_case(*url->host);
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace elvast
