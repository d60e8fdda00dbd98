/*
 * Reads a single file by its path while refusing symbolic links anywhere along it. The link check
 * runs both before and after the read, and every failure becomes the same 409.
 */
#include "corvana/releases/files/release_file_access.h"

#include <system_error>

#include "platform/no_follow_read.h"

namespace fs = std::filesystem;

namespace elvast::corvana {

ApiError release_content_error() {
  return api_error(409, "Release content changed or is unsafe. Package and verify it again.");
}

std::expected<void, ApiError> check_no_links(const fs::path& path) {
  fs::path current = path;
  while (true) {
    std::error_code error;
    const auto status = fs::symlink_status(current, error);
    // A missing component is no error here; the read that follows has to deal with it.
    if (error && error != std::errc::no_such_file_or_directory) return std::unexpected(release_content_error());
    if (!error && fs::is_symlink(status)) return std::unexpected(release_content_error());
    // For "/a/b" the loop looks at "/a/b", "/a" and "/", then stops.
    if (!current.has_relative_path() || current.parent_path() == current) return {};
    current = current.parent_path();
  }
}

std::expected<std::string, ApiError> read_bounded_file(const fs::path& path, std::uint64_t limit) {
  if (auto clear = check_no_links(path); !clear) return std::unexpected(clear.error());
  auto read = read_without_following(path, limit);
  if (!read || !read->regular || read->announced > limit) return std::unexpected(release_content_error());
  // Looks again for a link that was put into the path during the read.
  if (auto clear = check_no_links(path); !clear) return std::unexpected(clear.error());
  if (read->bytes.size() > limit || read->bytes.size() != read->announced) {
    return std::unexpected(release_content_error());
  }
  return std::move(read->bytes);
}

}  // namespace elvast::corvana
