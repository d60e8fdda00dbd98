#include "corvana/releases/files/build_collection.h"

#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text.h"
#include "core/try.h"
#include "corvana/releases/files/release_file_access.h"
#include "corvana/releases/files/release_paths.h"

namespace fs = std::filesystem;

namespace elvast::corvana {
namespace {

bool is_development_name(std::string_view name) {
  return name.starts_with('.') || name == "target" || name == "__pycache__" || name == "node_modules";
}

struct Collection {
  std::vector<std::pair<fs::path, std::string>> folders;  // the stack: folder, its release path
  std::set<std::string> lowered;
  std::map<std::string, std::string> files;
  std::size_t visited = 0;
  std::uint64_t total = 0;
};

std::expected<void, ApiError> collect_entry(Collection& c, const fs::directory_entry& entry,
                                            const std::string& folder_path) {
  const std::string name = entry.path().filename().string();
  if (!is_valid_utf8(name)) return std::unexpected(release_content_error());
  if (is_development_name(name)) return {};
  const std::string path = folder_path.empty() ? name : folder_path + "/" + name;
  TRY(check_release_path(path));
  if (!c.lowered.insert(lower_case(path)).second) return std::unexpected(release_content_error());
  std::error_code error;
  const auto status = entry.symlink_status(error);
  if (error || fs::is_symlink(status)) return std::unexpected(release_content_error());
  if (fs::is_directory(status)) {
    c.folders.emplace_back(entry.path(), path);
    return {};
  }
  if (c.files.size() >= kMaxReleaseFiles) return std::unexpected(api_error(413, "Release has too many files."));
  auto bytes = TRY(read_bounded_file(entry.path(), kMaxReleaseFileBytes));
  c.total += bytes.size();
  if (c.total > kMaxReleaseBytes) return std::unexpected(api_error(413, "Release exceeds 64 MiB."));
  c.files.emplace(path, std::move(bytes));
  return {};
}

std::expected<void, ApiError> collect_folder(Collection& c, const fs::path& folder, const std::string& folder_path) {
  TRY(check_no_links(folder));
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return std::unexpected(release_content_error());
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return std::unexpected(release_content_error());
    if (++c.visited > kMaxBuildEntries) return std::unexpected(api_error(413, "Release has too many entries."));
    TRY(collect_entry(c, *entries, folder_path));
  }
  if (error) return std::unexpected(release_content_error());
  return {};
}

}  // namespace

std::expected<std::map<std::string, std::string>, ApiError> collect_release_files(const fs::path& folder) {
  TRY(check_no_links(folder));
  std::error_code error;
  const auto status = fs::symlink_status(folder, error);
  if (error || !fs::is_directory(status)) return std::unexpected(release_content_error());
  Collection c;
  c.folders.emplace_back(folder, std::string());
  while (!c.folders.empty()) {
    auto [next, next_path] = std::move(c.folders.back());
    c.folders.pop_back();
    TRY(collect_folder(c, next, next_path));
  }
  if (c.files.empty()) return std::unexpected(api_error(400, "A runnable artifact needs files."));
  return std::move(c.files);
}

}  // namespace elvast::corvana
