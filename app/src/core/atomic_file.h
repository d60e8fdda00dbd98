#pragma once
// Replacing a file so that readers see the old content or the whole new
// content, never a half-written file, and a crash leaves one of the two.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

#include "core/io_error.h"

namespace elvast {

// Writes the bytes to a fresh sibling ".elvast-<32 hex>.tmp" (created
// exclusively), flushes it to the disk, renames it over the target and
// flushes the folder. On failure the temporary file is removed and the target
// keeps its previous content (or stays absent). The new file takes `mode`
// when given, else the mode of the file it replaces, else 0666 less the umask,
// so a private file never becomes readable by others through a rewrite.
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                   std::optional<mode_t> mode = std::nullopt);

// Like write_file_atomically, but never replaces: when the target already
// exists nothing is written and the answer is false. Two processes creating
// the same file at once end with exactly one whole file, the winner's.
std::expected<bool, IoError> create_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                    std::optional<mode_t> mode = std::nullopt);

// Renames `from` to `to`, failing with EEXIST rather than replacing an existing `to`.
std::expected<void, IoError> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace elvast
