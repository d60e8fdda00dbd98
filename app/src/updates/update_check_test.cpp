/*
 * Runs the update check against the fixture's scripted feed server. The usual order is to set a
 * `FeedScript`, call `check_for_update`, and compare its result with the manager's snapshot, since
 * both must tell the same story. Where the fixture's own manager does not fit, a test builds
 * another with a different address, certificate or no feed at all. The last test needs no server
 * and pins the sentence for each kind of error.
 */
#include "updates/update_check.h"

#include <gtest/gtest.h>

#include "updates/update_test_fixture.h"

namespace elvast {
namespace {

using fakes::FeedScript;
using testing::FeedFixture;

FeedScript offering(std::string version) {
  FeedScript script;
  script.version = std::move(version);
  return script;
}

TEST(UpdateCheckTest, OffersOnlyANewerRelease) {
  FeedFixture f(offering("0.4.2"));
  auto found = check_for_update(f.manager);
  ASSERT_TRUE(found) << found.error();
  // The result has two layers: the line above shows that the query did not fail, this one that it
  // found a release.
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.4.2");
  auto status = f.manager.snapshot();
  EXPECT_EQ(status.phase, UpdatePhase::available);
  EXPECT_EQ(status.version, "0.4.2");
  EXPECT_EQ(status.notes, "Faster and friendlier.");
  EXPECT_EQ(status.date, "1741341600");
  EXPECT_EQ(status.checked_at, 1'700'000'000u);
  // The snapshot shows only the last phase; the recorded list proves that "checking" was announced
  // before the offer.
  EXPECT_EQ(f.phases(), (std::vector{UpdatePhase::checking, UpdatePhase::available}));
  const std::string request = f.server.last_request_headers();
  EXPECT_NE(request.find("Accept: application/json\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("User-Agent: elvast-updater/0.4.1\r\n"), std::string::npos) << request;

  // Against the running 0.4.1 these are equal, equal with a leading v, a pre-release below it, and
  // older. The first round follows the offer of 0.4.2, so the empty version also shows that an
  // earlier offer is dropped.
  for (const char* same_or_older : {"0.4.1", "v0.4.1", "0.4.1-rc.1", "0.3.9"}) {
    f.server.set_script(offering(same_or_older));
    found = check_for_update(f.manager);
    ASSERT_TRUE(found) << same_or_older << ": " << found.error();
    EXPECT_FALSE(*found) << same_or_older;
    status = f.manager.snapshot();
    EXPECT_EQ(status.phase, UpdatePhase::up_to_date) << same_or_older;
    EXPECT_FALSE(status.version);
  }
}

TEST(UpdateCheckTest, FeedAnswersWithoutADocument) {
  FeedFixture f;
  FeedScript script;
  script.feed_status = 204;
  f.server.set_script(script);
  const auto nothing = check_for_update(f.manager);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(f.manager.snapshot().phase, UpdatePhase::up_to_date);
  // An answer without a document still completes the check, so its time is recorded.
  EXPECT_EQ(f.manager.snapshot().checked_at, 1'700'000'000u);

  // A status outside 200 to 299 becomes `no_release`, whose sentence leaves out the status text.
  script.feed_status = 404;
  f.server.set_script(script);
  EXPECT_EQ(check_for_update(f.manager).error(), "The update feed names no release for this computer.");
  EXPECT_EQ(f.manager.snapshot().phase, UpdatePhase::failed);
  EXPECT_EQ(f.manager.snapshot().error, "The update feed names no release for this computer.");
}

TEST(UpdateCheckTest, AFeedWithoutThisComputersEntryNamesNoReleaseWhateverItsVersion) {
  const std::string none = "The update feed names no release for this computer.";
  FeedFixture f;
  // 0.1.0 is older than the running version. If versions were compared before the platform entry
  // was looked up, this would end as up to date instead of failed.
  FeedScript script = offering("0.1.0");
  script.platform = "windows-x86_64-msi";
  f.server.set_script(script);
  EXPECT_EQ(check_for_update(f.manager).error(), none);
  EXPECT_EQ(f.manager.snapshot().phase, UpdatePhase::failed);
  EXPECT_EQ(f.manager.snapshot().error, none);

  // The maker's Windows channel, newer release and all, is not this computer's.
  const auto windows = create_update_manager(
      UpdateFeedConfig{parse_url(f.server.windows_channel_address()), f.server.certificate_pem()}, "beta", "0.4.1",
      UpdaterSettings{f.server.public_key_base64(), true});
  f.server.set_script(offering("0.4.2"));
  EXPECT_EQ(check_for_update(windows).error(), none);
}

TEST(UpdateCheckTest, RefusesWithoutTouchingTheStatus) {
  FeedFixture f;
  // Puts the status into a phase that counts as in progress, which is what the check has to
  // refuse.
  begin_update_download(f.manager);
  // Drops what starting the download sent, so that the empty list below speaks for the check
  // alone.
  f.forget_sent();
  EXPECT_EQ(check_for_update(f.manager).error(), "An update is already in progress.");
  EXPECT_TRUE(f.sent().empty());
  EXPECT_TRUE(f.server.requests().empty());

  // An empty configuration has no feed. The refusal comes before "checking" is set, so the phase
  // stays idle.
  const auto bare = create_update_manager({}, "beta", "0.4.1", {});
  EXPECT_EQ(check_for_update(bare).error(), "Updates are not published for this build yet.");
  EXPECT_EQ(bare.snapshot().phase, UpdatePhase::idle);
}

TEST(UpdateCheckTest, UnreachableFeedFailsOrKeepsTheOffer) {
  FeedFixture f;
  // This success shows that the server is up, so the failure that follows comes from the missing
  // certificate.
  ASSERT_TRUE(check_for_update(f.manager));
  // The same feed, trusted without the fixture's certificate, cannot be reached.
  const auto untrusting = create_update_manager(UpdateFeedConfig{parse_url(f.server.feed_address()), std::nullopt},
                                                "beta", "0.4.1", {});
  const std::string unreachable = "Elvast could not reach the update service. Check the connection, then try again.";
  EXPECT_EQ(check_for_update(untrusting).error(), unreachable);
  EXPECT_EQ(untrusting.snapshot().phase, UpdatePhase::failed);

  // A port where nobody listens any more, after a release was offered.
  std::string address;
  {
    // The fixture ends with this block and takes its server along; only the address string is
    // kept.
    FeedFixture gone;
    address = gone.server.feed_address();
  }
  const auto offered = create_update_manager(UpdateFeedConfig{parse_url(address), std::nullopt}, "beta", "0.4.1", {});
  // The offer is put in by hand, since this manager's feed can no longer give one.
  offer_checked_release(offered, "0.4.2", std::nullopt, std::nullopt);
  EXPECT_EQ(check_for_update(offered).error(), unreachable);
  // A failed check does not throw away an offer made earlier: phase and version stay, and the
  // error is set beside them. Without an offer, as with `untrusting` above, the phase becomes
  // failed.
  EXPECT_EQ(offered.snapshot().phase, UpdatePhase::available);
  EXPECT_EQ(offered.snapshot().version, "0.4.2");
  EXPECT_EQ(offered.snapshot().error, unreachable);
}

TEST(UpdateCheckTest, EveryUpdaterErrorHasItsSentence) {
  using Kind = UpdaterError::Kind;
  // The detail "x" of `no_release` and `timed_out` must not show up. `http`, `transfer` and
  // `signature` add theirs in brackets at the end, and `other` puts it after a colon.
  const std::pair<UpdaterError, std::string> cases[] = {
      {{Kind::no_release, "x"}, "The update feed names no release for this computer."},
      {{Kind::timed_out, "x"}, "The update download took too long. Check the connection, then try again."},
      {{Kind::http, "reset"}, "The update download did not finish. Try again. (reset)"},
      {{Kind::transfer, "Download request failed with status: 404 Not Found"},
       "Elvast could not reach the update service. Check the connection, then try again. (Download request failed "
       "with status: 404 Not Found)"},
      {{Kind::signature, "bad"},
       "The downloaded installer is not signed for this version of Elvast and was not installed. (bad)"},
      {{Kind::other, "odd"}, "The update could not be prepared: odd"},
  };
  for (const auto& [error, sentence] : cases) EXPECT_EQ(update_error_message(error), sentence);
}

}  // namespace
}  // namespace elvast
