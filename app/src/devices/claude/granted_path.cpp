// Where a path named in a tool request really lands, and whether that is
// inside the folders a job was granted.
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

}  // namespace

bool path_in_granted_folders(std::span<const fs::path> folders, std::string_view path) {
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
    if (folders.empty()) return false;
    candidate = folders.back();
  }
  for (const std::string& piece : pieces) {
    if (!piece.empty() && piece != ".") candidate /= piece;
  }
  auto resolved = canonical_place(candidate);
  if (!resolved) return false;
  for (const fs::path& folder : folders) {
    std::error_code error;
    fs::path root = fs::canonical(folder, error);
    if (!error && lies_within(*resolved, root)) return true;
  }
  return false;
}

bool path_in_repository_control(std::span<const fs::path> folders, std::string_view path) {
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
  if (text.empty() || (!text.starts_with('/') && folders.empty())) return false;
  const fs::path candidate = text.starts_with('/') ? fs::path(text) : folders.back() / fs::path(text);
  // A link inside the folder may lead into a control folder.
  auto resolved = canonical_place(candidate);
  return resolved && names_control(*resolved);
}

bool is_local_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url || !url->host) return false;
  std::string host = lower_case(*url->host);
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

}  // namespace elvast
