#pragma once
// The feed query and the check that moves the status through "checking" to
// its result.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "updates/update_feed.h"
#include "updates/update_manager.h"
#include "updates/updater_error.h"

namespace elvast {

struct HttpsFailure;

// Every feed query and download gives up after this long.
inline constexpr std::chrono::seconds kUpdateRequestLimit{120};
// The feed is a small JSON document and the installer one program: anything
// longer is refused instead of being held in memory.
inline constexpr std::uint64_t kMostFeedBytes = 1'000'000;
inline constexpr std::uint64_t kMostInstallerBytes = 512ull * 1024 * 1024;

// The updater's error for a request that got no answer.
UpdaterError updater_error_of(const HttpsFailure& failure);

// What the updater's HTTP requests identify themselves as.
std::string updater_user_agent(const UpdateManager& manager);

// Asks the feed once: nothing newer (also without a feed, when nothing is
// asked), the release it offers when that is newer than the running version,
// or the updater's error. Blocks for the request.
std::expected<std::optional<UpdateRelease>, UpdaterError> query_update_feed(const UpdateManager& manager);

// The check: refused with a sentence while an install is on its way or
// without a feed (the status untouched); otherwise checking, then
// up-to-date, available or failed. Gives what the query found, or the
// sentence of its failure.
std::expected<std::optional<UpdateRelease>, std::string> check_for_update(const UpdateManager& manager);

}  // namespace elvast
