#pragma once
// Turning an offered release into the verified bytes of its program file,
// held in memory, while the status shows the progress; a cancel stops the
// download within a tenth of a second.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "threads/clock.h"
#include "updates/update_feed.h"
#include "updates/update_manager.h"

namespace elvast {

// How often the status shows the download's progress, at the most.
inline constexpr std::chrono::milliseconds kProgressInterval{200};
// How often the download looks at the cancel flag.
inline constexpr std::chrono::milliseconds kCancelWatchPeriod{100};

struct DownloadedUpdate {
  UpdateRelease release;
  std::string bytes;  // verified against the release's signature
};

// Lives while one download runs.
struct DownloadProgress {
  std::uint64_t received = 0;
  Clock::Instant last_report;  // starts a second in the past: the first chunk is always shown
};

struct DownloadCancelled {};
// The bytes, a cancel, or the updater's error.
using DownloadOutcome = std::variant<std::string, DownloadCancelled, UpdaterError>;

// Downloads and verifies the release's file, reporting progress at most
// every 200 ms; a cancel asked before or during the download ends it.
DownloadOutcome download_until_cancelled(const UpdateRelease& release, DownloadProgress& progress,
                                         const UpdateManager& manager);

// Checks the bytes against the release's signature and the version it names.
std::expected<void, UpdaterError> verify_release_file(const UpdaterSettings& settings, const UpdateRelease& release,
                                                      std::string_view bytes);

// Asks the feed again and downloads what it offers now, when that is the
// version the person agreed to (any, without one). Always leaves a status
// that tells the outcome; a failure is the sentence for the person.
std::expected<DownloadedUpdate, std::string> download_update(const UpdateManager& manager,
                                                             const std::optional<std::string>& expected_version);

inline constexpr std::string_view kNothingToInstall = "Elvast is up to date; there is nothing to install.";

}  // namespace elvast
