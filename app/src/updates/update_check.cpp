/*
 * Asks the update feed over HTTPS for a release and turns the answer into a status.
 * `query_update_feed` makes the request and compares versions without touching the status, so the
 * download can use it too. `check_for_update` wraps it: it refuses early where a check makes no
 * sense, sets "checking", and then records a failure, an up-to-date result or an offer.
 */
#include "updates/update_check.h"

#include <fmt/format.h>

#include "hosted/https_get.h"

namespace elvast {

// Only a timeout and a failed connection keep a kind of their own; the rest become `http`. The
// download picks out `stopped` before it calls this, since a cancelled request is no error there.
UpdaterError updater_error_of(const HttpsFailure& failure) {
  using Kind = HttpsFailure::Kind;
  switch (failure.kind) {
    case Kind::timed_out: return {UpdaterError::Kind::timed_out, failure.message};
    case Kind::not_connected: return {UpdaterError::Kind::not_connected, failure.message};
    case Kind::stopped:
    case Kind::too_large:
    case Kind::other: break;
  }
  return {UpdaterError::Kind::http, failure.message};
}

namespace {

// A version that cannot be parsed counts as not newer, so it is never offered. With 0.4.1 running,
// 0.4.2 is newer, while 0.4.1-rc.1 is not: a pre-release sorts below its release.
bool is_newer(const UpdateRelease& release, std::string_view current) {
  const auto offered = parse_semantic_version(release.version);
  const auto running = parse_semantic_version(without_leading_v(current));
  if (!offered || !running) return false;
  return compare_versions(*offered, *running) == std::strong_ordering::greater;
}

}  // namespace

std::string updater_user_agent(const UpdateManager& manager) {
  return fmt::format("elvast-updater/{}", manager.snapshot().current);
}

std::expected<std::optional<UpdateRelease>, UpdaterError> query_update_feed(const UpdateManager& manager) {
  const auto& config = manager.config();
  if (!config.feed) return std::nullopt;
  const std::string current = manager.snapshot().current;
  if (config.feed->scheme != "https") {
    return std::unexpected(UpdaterError{UpdaterError::Kind::other, "the update feed address must use https"});
  }
  HttpsGet request{.address = feed_request_address(*config.feed, current),
                   .headers = {{"Accept", "application/json"}},
                   .user_agent = updater_user_agent(manager),
                   .limit = kUpdateRequestLimit,
                   .extra_root_pem = config.fixture_certificate,
                   .max_body_bytes = kMostFeedBytes};
  auto answer = https_get(request);
  if (!answer) return std::unexpected(updater_error_of(answer.error()));
  // 204 means there is nothing to offer. It lies inside the accepted 200 to 299 range, so it has
  // to be caught before the body is read as a document.
  if (answer->status == 204) return std::nullopt;
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(UpdaterError{UpdaterError::Kind::no_release,
                                        fmt::format("the update feed answered {}", answer->status_text)});
  }
  auto release = read_feed_document(answer->body, current);
  if (!release) return std::unexpected(release.error());
  if (!is_newer(*release, current)) return std::nullopt;
  return std::move(*release);
}

std::expected<std::optional<UpdateRelease>, std::string> check_for_update(const UpdateManager& manager) {
  if (is_update_in_progress(update_status_snapshot(manager).phase)) {
    return std::unexpected("An update is already in progress.");
  }
  if (!manager.config().feed) return std::unexpected("Updates are not published for this build yet.");
  // From here each path must end in a failure, up-to-date or offer call, or the status would stay
  // at "checking".
  set_update_checking(manager);
  auto found = query_update_feed(manager);
  if (!found) {
    std::string sentence = update_error_message(found.error());
    fail_update_check(manager, sentence);
    return std::unexpected(std::move(sentence));
  }
  if (!*found) {
    mark_update_up_to_date(manager);
    return std::nullopt;
  }
  // Only a reference: the release is moved out at the return, after the status has been given its
  // details.
  const UpdateRelease& release = **found;
  offer_checked_release(manager, release.version, release.notes, release_date_text(release));
  return std::move(*found);
}

}  // namespace elvast
