/*
 * Reads a build folder into a map from release path to bytes, using a stack of open folders
 * instead of recursion. Each folder popped is listed, its files are read into the map and its
 * subfolders are opened and pushed. One Collection carries the stack, the names seen and the
 * running totals, so the limits hold for the whole tree. The first error ends the walk and nothing
 * partial is returned.
 */
#include "corvana/releases/files/build_collection.h"

#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text.h"
#include "core/try.h"
#include "corvana/releases/files/release_file_access.h"
#include "corvana/releases/files/release_paths.h"
#include "platform/held_folder.h"

namespace fs = std::filesystem;

namespace elvast::corvana {
namespace {

bool is_development_name(std::string_view name) {
  return name.starts_with('.') || name == "target" || name == "__pycache__" || name == "node_modules";
}

struct Collection {
  std::vector<std::pair<HeldFolder, std::string>> folders;  // the stack: folder, its release path
  // Lower-cased paths of files and folders alike, so a folder "Docs" and a file "docs" collide.
  std::set<std::string> lowered;
  std::map<std::string, std::string> files;
  // Counts every listed entry, left-out development names included; a left-out folder counts once
  // because it is not entered.
  std::size_t visited = 0;
  std::uint64_t total = 0;
};

// A file's bytes as release_file_access.h reads them, the file opened by its
// name in the folder held.
std::expected<std::string, ApiError> read_entry(const HeldFolder& folder, const std::string& name) {
  auto read = folder.read(name, kMaxReleaseFileBytes);
  // A length that differs from the announced one means the bytes are not the whole file as it was
  // when opened.
  if (!read || !read->regular || read->announced > kMaxReleaseFileBytes || read->bytes.size() != read->announced) {
    return std::unexpected(release_content_error());
  }
  return std::move(read->bytes);
}

std::expected<void, ApiError> collect_entry(Collection& c, const HeldFolder& folder, const HeldFolder::Entry& entry,
                                            const std::string& folder_path) {
  const std::string& name = entry.name;
  if (!is_valid_utf8(name)) return std::unexpected(release_content_error());
  // Comes before the link and path checks, so a link named node_modules is passed over rather than
  // refused.
  if (is_development_name(name)) return {};
  const std::string path = folder_path.empty() ? name : folder_path + "/" + name;
  TRY(check_release_path(path));
  if (!c.lowered.insert(lower_case(path)).second) return std::unexpected(release_content_error());
  if (entry.kind == HeldFolder::Kind::link) return std::unexpected(release_content_error());
  if (entry.kind == HeldFolder::Kind::folder) {
    auto inner = folder.enter(name);
    if (!inner) return std::unexpected(release_content_error());
    c.folders.emplace_back(std::move(*inner), path);
    return {};
  }
  // Tested before reading, so file 1025 is refused without loading its bytes.
  if (c.files.size() >= kMaxReleaseFiles) return std::unexpected(api_error(413, "Release has too many files."));
  auto bytes = TRY(read_entry(folder, name));
  c.total += bytes.size();
  if (c.total > kMaxReleaseBytes) return std::unexpected(api_error(413, "Release exceeds 64 MiB."));
  c.files.emplace(path, std::move(bytes));
  return {};
}

std::expected<void, ApiError> collect_folder(Collection& c, const HeldFolder& folder, const std::string& folder_path) {
  auto entries = folder.entries();
  if (!entries) return std::unexpected(release_content_error());
  for (const HeldFolder::Entry& entry : *entries) {
    // Entry 2048 is still accepted and entry 2049 is refused.
    if (++c.visited > kMaxBuildEntries) return std::unexpected(api_error(413, "Release has too many entries."));
    TRY(collect_entry(c, folder, entry, folder_path));
  }
  return {};
}

}  // namespace

std::expected<std::map<std::string, std::string>, ApiError> collect_release_files(const fs::path& folder) {
  // Every folder is held open and every name opened in the folder above it,
  // so that a folder the agent swaps for a link while it is read leads
  // nowhere (platform/held_folder.h).
  auto root = HeldFolder::open_without_links(folder);
  if (!root) return std::unexpected(release_content_error());
  Collection c;
  c.folders.emplace_back(std::move(*root), std::string());
  while (!c.folders.empty()) {
    // The folder is moved out before the pop because collect_folder pushes onto this same vector,
    // which would leave a reference into it dangling.
    auto [next, next_path] = std::move(c.folders.back());
    c.folders.pop_back();
    TRY(collect_folder(c, next, next_path));
  }
  if (c.files.empty()) return std::unexpected(api_error(400, "A runnable artifact needs files."));
  return std::move(c.files);
}

}  // namespace elvast::corvana
