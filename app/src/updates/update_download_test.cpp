/*
 * Runs download_update against a scripted feed server and checks its result together with the
 * statuses the person would see. A FeedScript says what the server offers and how the transfer
 * goes wrong, and the fixture holds the server, the manager and the statuses sent so far. Some
 * checks read the current status through snapshot(), others the whole sequence through sent(),
 * which keeps the steps that the snapshot no longer shows. A failed or cancelled download must
 * lead back to the available phase.
 */
#include "updates/update_download.h"

#include <thread>

#include <gtest/gtest.h>

#include "updates/update_test_fixture.h"

namespace elvast {
namespace {

using fakes::FeedScript;
using fakes::FileFailure;
using testing::FeedFixture;

// The file is one repeated letter, so a test can state the expected content from the size alone.
FeedScript with(FileFailure failure, std::size_t file_size = 64) {
  FeedScript script;
  script.failure = failure;
  script.file = std::string(file_size, 'x');
  return script;
}

TEST(UpdateDownloadTest, DownloadsAndVerifiesWhatTheFeedOffersNow) {
  FeedFixture f(with(FileFailure::none, 5000));
  auto downloaded = download_update(f.manager, std::nullopt);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(downloaded->bytes, std::string(5000, 'x'));
  EXPECT_EQ(downloaded->release.version, "0.4.2");
  const auto status = f.manager.snapshot();
  EXPECT_EQ(status.phase, UpdatePhase::downloading);
  EXPECT_EQ(status.version, "0.4.2");
  EXPECT_EQ(status.received, 5000u);
  EXPECT_EQ(status.total, 5000u);
  const auto sent = f.sent();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0].received, 0u);  // the start is shown before anything is fetched
  EXPECT_FALSE(sent[0].version);
  EXPECT_EQ(sent[1].version, "0.4.2");
  EXPECT_NE(f.server.last_request_headers().find("Accept: application/octet-stream\r\n"), std::string::npos);
}

TEST(UpdateDownloadTest, AnotherOfferOrNoneDownloadsNothing) {
  FeedFixture f;
  // The manager already holds 0.4.2 as checked while the server then answers 0.4.3, so the version
  // agreed to is out of date when the download asks the feed again.
  offer_checked_release(f.manager, "0.4.2", std::nullopt, std::nullopt);
  FeedScript newer;
  newer.version = "0.4.3";
  f.server.set_script(newer);
  const std::string sentence =
      "Elvast 0.4.3 is now offered instead of 0.4.2. Look at the summary, then choose Update and restart.";
  EXPECT_EQ(download_update(f.manager, "0.4.2").error(), sentence);
  auto status = f.manager.snapshot();
  EXPECT_EQ(status.phase, UpdatePhase::available);
  EXPECT_EQ(status.version, "0.4.3");
  EXPECT_EQ(status.date, "1741341600");
  EXPECT_EQ(status.notice, sentence);
  EXPECT_FALSE(status.error);

  FeedScript same;
  same.version = "0.4.1";
  f.server.set_script(same);
  EXPECT_EQ(download_update(f.manager, std::nullopt).error(), "Elvast is up to date; there is nothing to install.");
  status = f.manager.snapshot();
  EXPECT_EQ(status.phase, UpdatePhase::up_to_date);
  EXPECT_FALSE(status.version);
  EXPECT_FALSE(status.error);
  // Only the feed document was requested, so both refusals came before any of the file was
  // fetched.
  for (const auto& request : f.server.requests()) EXPECT_EQ(request, "GET /feed/latest.json");
}

TEST(UpdateDownloadTest, FailedDownloadsLeaveTheOfferWithTheirSentence) {
  const std::string not_signed = "The downloaded installer is not signed for this version of Elvast and was not installed.";
  const std::pair<FileFailure, std::string> cases[] = {
      {FileFailure::bad_signature, not_signed + " (the signature does not match the file)"},
      {FileFailure::wrong_size, not_signed + " (the signature does not match the file)"},
      {FileFailure::wrong_version, not_signed + " (the signature is for version 9.9.9, not 0.4.2)"},
      {FileFailure::unversioned, not_signed + " (the signature names no version)"},
      {FileFailure::not_found,
       "Elvast could not reach the update service. Check the connection, then try again. (Download request failed "
       "with status: 404 Not Found)"},
      {FileFailure::truncated, "The update download did not finish. Try again. ("},
  };
  // Each case gets its own fixture, so no status carries over. Sentences are compared by their
  // beginning, since the truncated case leaves its detail open.
  for (const auto& [failure, sentence] : cases) {
    FeedFixture f(with(failure));
    const auto downloaded = download_update(f.manager, "0.4.2");
    ASSERT_FALSE(downloaded);
    EXPECT_TRUE(downloaded.error().starts_with(sentence)) << downloaded.error();
    const auto status = f.manager.snapshot();
    EXPECT_EQ(status.phase, UpdatePhase::available);
    EXPECT_EQ(status.error, downloaded.error());
    EXPECT_FALSE(status.received);
  }
}

TEST(UpdateDownloadTest, UnannouncedSizeIsKnownAtTheEnd) {
  FeedFixture f(with(FileFailure::no_length, 3000));
  const auto downloaded = download_update(f.manager, std::nullopt);
  ASSERT_TRUE(downloaded) << downloaded.error();
  const auto sent = f.sent();
  // The bound i + 1 < size() leaves out the last status and also holds for an empty list, where
  // size() - 1 would wrap round.
  for (std::size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_FALSE(sent[i].total);
  EXPECT_EQ(sent.back().total, 3000u);
  EXPECT_EQ(sent.back().received, 3000u);
}

TEST(UpdateDownloadTest, ProgressIsShownForTheFirstChunkThenAtMostEvery200ms) {
  FeedFixture f(with(FileFailure::slow, 96));  // six chunks
  ManualClock frozen;                          // no time passes between chunks
  // The last report starts a second back, so the first chunk passes the 200 ms limit. With the
  // clock standing still the next chunks see 0 ms gone by and stay silent, and only the final 96
  // is shown regardless.
  f.manager.set_clock(frozen);
  ASSERT_TRUE(download_update(f.manager, std::nullopt));
  std::vector<std::uint64_t> progress;
  for (const auto& status : f.sent()) {
    if (status.received && *status.received > 0) progress.push_back(*status.received);
  }
  // The first report and the final size, nothing between.
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_LT(progress[0], 96u);
  EXPECT_EQ(progress[1], 96u);
}

TEST(UpdateDownloadTest, CancelStopsARunningDownload) {
  FeedFixture f(with(FileFailure::slow, 16 * 200));  // ten seconds
  // The cancel must come from another thread, as download_update blocks this one until it ends.
  // Waiting for a nonzero count makes sure that it meets a download under way.
  std::thread person([&] {
    while (f.manager.snapshot().received.value_or(0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(request_update_cancel(f.manager));
  });
  const auto downloaded = download_update(f.manager, std::nullopt);
  // Joined before the checks, so the thread is done with the fixture it holds by reference.
  person.join();
  EXPECT_EQ(downloaded.error(), "Update cancelled. Nothing was changed; Elvast keeps running as it is.");
  const auto status = f.manager.snapshot();
  EXPECT_EQ(status.phase, UpdatePhase::available);
  EXPECT_EQ(status.notice, std::string(kUpdateCancelledNotice));
  EXPECT_FALSE(status.cancelling);
  EXPECT_FALSE(status.received);
  EXPECT_FALSE(status.total);
}

}  // namespace
}  // namespace elvast
