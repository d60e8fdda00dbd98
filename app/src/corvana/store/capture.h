#pragma once
// Capturing a contribution: the folder, as git would stage it, becomes a new
// commit on the contribution's line. File changes sent with the request are
// written into the folder first; a merge left pending by a refresh is
// completed by the capture's second parent.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"

namespace elvast::corvana {

class CorvanaStore;

inline constexpr std::size_t kCaptureFiles = 200;
inline constexpr std::size_t kCaptureFileBytes = 2097152;
inline constexpr std::uint64_t kConflictScanBytes = 67108864;

// Body keys: message, revision (checked only when it is an integer), actor
// (the contribution's own actor when absent), files. The contribution
// status. An unchanged folder with no pending merge is 409 "Nothing changed
// in the folder since the last capture.".
std::expected<nlohmann::json, ApiError> capture_contribution(CorvanaStore& store, std::string_view project_id,
                                                             std::string_view contribution_id,
                                                             const nlohmann::json& body);

// Writes ({path, text}) and deletes ({path, remove: true}) files in the
// folder, in order; the paths written, in order (a path written twice is
// there twice). Entries done before a failing one stay done.
std::expected<std::vector<std::string>, ApiError> apply_file_changes(const std::filesystem::path& folder,
                                                                     const nlohmann::json& files);

// True when the file at the relative path ("/" between its parts) has a line
// beginning "<<<<<<< " or ">>>>>>> ", or a line that is exactly "=======".
// A file that cannot be read has none, nor has anything but a regular file of
// at most kConflictScanBytes (a link is stored as its target's name).
bool has_conflict_markers(const std::filesystem::path& folder, std::string_view relative_path);

}  // namespace elvast::corvana
