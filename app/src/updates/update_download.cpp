/*
 * Fetches the installer of the release the feed offers now, checks it and returns its bytes, with
 * the manager's status kept in step. `download_update` leads: it marks the download as begun, asks
 * the feed again and calls `download_until_cancelled`, which gives bytes, a cancellation or an
 * error. Bytes come out of it only after `verify_release_file` has accepted them. Each way out of
 * `download_update` sets the matching status before it returns.
 */
#include "updates/update_download.h"

#include <fmt/format.h>

#include "core/try.h"
#include "hosted/https_get.h"
#include "updates/minisign.h"
#include "updates/update_check.h"

namespace elvast {
namespace {

UpdaterError signature_error(std::string message) { return {UpdaterError::Kind::signature, std::move(message)}; }

// Versions compare as semantic versions, or as written when either is not one.
bool same_version(std::string_view a, std::string_view b) {
  // "v0.4.2" and "0.4.2" are the same version, so the v goes before both the parsed and the plain
  // comparison.
  a = without_leading_v(a);
  b = without_leading_v(b);
  const auto left = parse_semantic_version(a);
  const auto right = parse_semantic_version(b);
  if (!left || !right) return a == b;
  return compare_versions(*left, *right) == std::strong_ordering::equal;
}

void report_progress(const UpdateManager& manager, DownloadProgress& progress, std::size_t chunk,
                     std::optional<std::uint64_t> announced) {
  progress.received += chunk;
  const auto now = manager.clock().now();
  // Skipping a report loses nothing: the chunk is already counted, and the next report carries the
  // sum. This keeps a fast download from changing the status for every chunk.
  if (now - progress.last_report < kProgressInterval) return;
  progress.last_report = now;
  manager.change([&](UpdateStatus& status) {
    status.received = progress.received;
    status.total = announced;
  });
}

}  // namespace

std::expected<void, UpdaterError> verify_release_file(const UpdaterSettings& settings, const UpdateRelease& release,
                                                      std::string_view bytes) {
  auto key = read_minisign_public_key(settings.public_key);
  // A key or signature that cannot be read is `other`; `signature` is kept for files that were
  // checked and refused, because the two lead to different sentences.
  if (!key) return std::unexpected(UpdaterError{UpdaterError::Kind::other, key.error()});
  auto signature = read_minisign_signature(release.signature);
  if (!signature) return std::unexpected(UpdaterError{UpdaterError::Kind::other, signature.error()});
  if (auto verified = verify_minisign(*key, *signature, bytes); !verified) {
    return std::unexpected(signature_error(verified.error()));
  }
  // Read only after verification, since the trusted comment is proven by the global signature
  // checked there.
  const auto version = signed_version(*signature);
  if (!version) {
    if (settings.signed_version_required) return std::unexpected(signature_error("the signature names no version"));
    return {};
  }
  // A valid signature alone does not tie the file to the offer: an installer signed for 0.4.1 but
  // listed as 0.4.2 is refused here.
  if (!same_version(*version, release.version)) {
    return std::unexpected(
        signature_error(fmt::format("the signature is for version {}, not {}", *version, release.version)));
  }
  return {};
}

DownloadOutcome download_until_cancelled(const UpdateRelease& release, DownloadProgress& progress,
                                         const UpdateManager& manager) {
  // The body is kept in memory because the signature check needs all of it at once, which is why
  // its size is capped. The cancel request reaches the running transfer through `should_stop`.
  HttpsGet request{
      .address = release.download_url,
      .headers = {{"Accept", "application/octet-stream"}},
      .user_agent = updater_user_agent(manager),
      .limit = kUpdateRequestLimit,
      .extra_root_pem = manager.config().fixture_certificate,
      .on_chunk = [&](std::string_view chunk,
                      std::optional<std::uint64_t> announced) { report_progress(manager, progress, chunk.size(), announced); },
      .keep_body = true,
      .max_body_bytes = kMostInstallerBytes,
      .should_stop = [&] { return update_cancel_requested(manager); },
      .stop_poll = kCancelWatchPeriod,
  };
  auto answer = https_get(request);
  if (!answer) {
    // Has to come before `updater_error_of`, which would turn a cancellation into an `http` error.
    if (answer.error().kind == HttpsFailure::Kind::stopped) return DownloadCancelled{};
    return updater_error_of(answer.error());
  }
  // Tested before the signature, so that an error page is reported as a failed transfer and not as
  // a badly signed installer.
  if (answer->status < 200 || answer->status > 299) {
    return UpdaterError{UpdaterError::Kind::transfer,
                        fmt::format("Download request failed with status: {}", answer->status_text)};
  }
  if (auto verified = verify_release_file(manager.updater(), release, answer->body); !verified) return verified.error();
  return std::move(answer->body);
}

std::expected<DownloadedUpdate, std::string> download_update(const UpdateManager& manager,
                                                             const std::optional<std::string>& expected_version) {
  // Set before the feed is asked, so that a check started meanwhile is refused as already in
  // progress.
  begin_update_download(manager);
  auto offered = query_update_feed(manager);
  if (!offered) {
    std::string sentence = update_error_message(offered.error());
    fail_update_download(manager, sentence);
    return std::unexpected(std::move(sentence));
  }
  if (!*offered) {
    mark_update_current(manager);
    return std::unexpected(std::string(kNothingToInstall));
  }
  UpdateRelease release = std::move(**offered);
  // If 0.4.2 was chosen and the feed now offers 0.4.3, nothing is downloaded; the new release is
  // offered for another decision. Without an expected version, whatever the feed offers is taken.
  if (expected_version && *expected_version != release.version) {
    std::string sentence = fmt::format(
        "Elvast {} is now offered instead of {}. Look at the summary, then choose Update and restart.",
        release.version, *expected_version);
    offer_newer_release(manager, release.version, release.notes, release_date_text(release), sentence);
    return std::unexpected(std::move(sentence));
  }
  set_update_release(manager, release.version, release.notes);
  // Set back by a second, so that the first chunk is reported at once if the interval is no longer
  // than that.
  DownloadProgress progress{0, manager.clock().now() - std::chrono::seconds(1)};
  DownloadOutcome outcome = download_until_cancelled(release, progress, manager);
  if (auto* bytes = std::get_if<std::string>(&outcome)) {
    // The size is taken before the bytes are moved out on the next line.
    set_update_downloaded(manager, bytes->size());
    return DownloadedUpdate{std::move(release), std::move(*bytes)};
  }
  if (std::holds_alternative<DownloadCancelled>(outcome)) {
    mark_update_cancelled(manager);
    return std::unexpected(std::string(kUpdateCancelledNotice));
  }
  // Bytes and cancellation have returned above, so the outcome can only hold the error.
  std::string sentence = update_error_message(std::get<UpdaterError>(outcome));
  fail_update_download(manager, sentence);
  return std::unexpected(std::move(sentence));
}

}  // namespace elvast
