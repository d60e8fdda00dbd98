#pragma once
// Putting the Games extension in place and taking it away. Both installs
// build `<id>.partial` beside the installed folder and make it `<id>` by one
// rename at the very end, so a folder named `<id>` is always complete.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/timestamp.h"
#include "games/extension/games_extension.h"

namespace elvast {

inline constexpr std::size_t kExtensionChunkBytes = 262144;
inline constexpr std::size_t kExtensionRecordLimit = 65536;
inline constexpr std::chrono::seconds kExtensionRequestLimit{3600};
inline constexpr std::chrono::seconds kExtensionConnectLimit{15};

// Bytes received over all files, the total expected, and the file being
// received (empty at the first and the last report).
using ExtensionProgress = std::function<void(std::uint64_t received, std::uint64_t total, const std::string& file)>;

// Copies the player files kept beside the program (`<resources>/player/...`,
// `<resources>/packs/...`) when every one is there and matches the built-in
// manifest: true once installed (or already installed), false when there is
// nothing to install, or a sentence.
std::expected<bool, std::string> install_shipped_extension(const Extension& extension,
                                                           const std::filesystem::path& resource_folder,
                                                           const WallSeconds& now = system_now_seconds);

// Downloads the published extension: its signed record `extension.json`,
// which must equal the built-in manifest, then every file it lists, checked
// by size and SHA-256 as it arrives. Always replaces what is installed.
std::expected<void, std::string> install_published_extension(const Extension& extension, std::string_view address,
                                                             const std::optional<std::string>& certificate_pem,
                                                             const ExtensionProgress& progress,
                                                             const WallSeconds& now = system_now_seconds);

// Writes `installed.json` into the staging folder and moves it into place;
// other builds' folders are removed afterwards.
std::expected<void, std::string> commit_extension(const Extension& extension, std::string_view source,
                                                  const WallSeconds& now = system_now_seconds);

// Removes the staging folder, the installed folder and other builds' folders.
std::expected<void, std::string> remove_games_extension(const Extension& extension);

// "<name> is not published for this version." (404), "The download server
// answered <status> for <name>." (400 and above).
std::string download_status_text(std::uint16_t status, std::string_view name);

// 2025-03-07T09:05:03Z
std::string utc_seconds_text(std::uint64_t seconds);

}  // namespace elvast
