#pragma once
// Where the program looks for updates and what it reads there: the feed
// address and its rules, and the feed document with the release it offers
// this computer.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/semantic_version.h"
#include "core/url.h"
#include "updates/update_manager.h"
#include "updates/updater_error.h"

namespace elvast {

// What this computer asks a feed for. The release of this platform is the
// program file itself, which the install puts in place of the running one.
inline constexpr std::string_view kUpdateTarget = "linux";
#if defined(__aarch64__)
inline constexpr std::string_view kUpdateArch = "aarch64";
#else
inline constexpr std::string_view kUpdateArch = "x86_64";
#endif
inline constexpr std::string_view kUpdateBundleType = "executable";
// The `platforms` entries taken, the first present one deciding.
std::array<std::string, 2> update_platform_keys();

// An absolute address whose path (without query and fragment) ends in
// "/latest.json", or the sentence that refuses it.
std::expected<Url, std::string> parse_update_feed_url(std::string_view address);

// No feed for an empty address; otherwise the address as
// `parse_update_feed_url` takes it. Never a fixture certificate.
std::expected<UpdateFeedConfig, std::string> update_feed_config(std::string_view address);

// The address with "{{current_version}}", "{{target}}", "{{arch}}" and
// "{{bundle_type}}" (also percent-encoded) replaced.
std::string feed_request_address(const Url& feed, std::string_view current_version);

// A release as the feed document offers it to this computer.
struct UpdateRelease {
  std::string version;  // semantic-version text, without any leading "v"
  std::string current;  // the running version
  std::optional<std::int64_t> published;  // Unix seconds
  std::optional<std::string> notes;
  std::string download_url;
  std::string signature;  // the minisign signature file, base64 as a whole
};

// The publication time as the status shows it: decimal Unix seconds.
std::optional<std::string> release_date_text(const UpdateRelease& release);

// Reads a 2xx feed body: the document's release for this computer (whatever
// its version), or the updater's error for an invalid document or one
// without an entry for this computer.
std::expected<UpdateRelease, UpdaterError> read_feed_document(std::string_view body, std::string_view current);

// Seconds since the epoch of an RFC 3339 time ("2025-03-07T12:00:00+02:00"),
// or none when the text is not one.
std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text);

// The version with its leading "v" characters removed.
std::string_view without_leading_v(std::string_view version);

}  // namespace elvast
