/*
 * Exercises the status operations directly, without a feed server or a download. Changes go
 * through a manager whose listener keeps each copy it is sent, so a test can check both the record
 * and whether anything was sent at all. The tests fix which fields each operation clears and which
 * it leaves, because the next phase and the text shown to the person depend on the leftovers.
 */
#include "updates/update_manager.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace elvast {
namespace {

// A manager with a feed, running 0.4.1 in the beta edition, whose changes
// are recorded and whose wall clock stands at 1,000 s.
struct Recorded {
  // The address only has to parse; nothing in these tests connects to it.
  UpdateManager manager = create_update_manager(
      UpdateFeedConfig{parse_url("https://127.0.0.1:9/feed/latest.json"), std::nullopt}, "beta", "0.4.1", {});
  std::vector<UpdateStatus> sent;

  Recorded() {
    // The listener holds `this`, so a Recorded must not be copied or moved while its manager is in
    // use.
    manager.set_listener([this](const UpdateStatus& status) { sent.push_back(status); });
    manager.set_unix_seconds([] { return 1000; });
  }
};

TEST(UpdateStatusTest, TextFormKeepsEveryKeyInDeclaredOrder) {
  Recorded r;
  // Fields without a value are written as null, not left out, so a reader finds the same keys in
  // every status.
  EXPECT_EQ(update_status_text(r.manager.snapshot()),
            R"({"phase":"idle","edition":"beta","configured":true,"fixture":false,"current":"0.4.1","version":null,)"
            R"("notes":null,"date":null,"error":null,"notice":null,"cancelling":false,"received":null,"total":null,)"
            R"("checkedAt":null,"rehearsed":false})");
  offer_checked_release(r.manager, "0.4.2", "Notes", "1741341600");
  const std::string text = update_status_text(r.manager.snapshot());
  EXPECT_NE(text.find(R"("phase":"available","edition":"beta")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("version":"0.4.2","notes":"Notes","date":"1741341600","error":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("checkedAt":1000,"rehearsed":false})"), std::string::npos);

  const Json json = update_status_json(r.manager.snapshot());
  // The value form holds the same 15 keys but sorts them, so "cancelling" comes before "checkedAt"
  // and the rest, while the text form begins with "phase".
  EXPECT_EQ(json.size(), 15u);
  EXPECT_EQ(json.begin().key(), "cancelling");  // byte order as a value
  EXPECT_EQ(json["phase"], "available");
  EXPECT_TRUE(json["received"].is_null());
  // Objects compare by key and value, so the two forms must agree in content although their order
  // differs.
  EXPECT_EQ(Json::parse(text), json);
}

TEST(UpdateManagerTest, NewManagerTellsHowItIsConfigured) {
  const auto bare = create_update_manager({}, "stable", "0.4.1", {});
  EXPECT_EQ(bare.snapshot().phase, UpdatePhase::idle);
  EXPECT_FALSE(bare.snapshot().configured);
  EXPECT_FALSE(bare.snapshot().fixture);
  EXPECT_EQ(update_feed_info(bare.config()), Json({{"configured", false}}));

  // Only the presence of a certificate sets the flag; its content is not looked at here.
  const UpdateFeedConfig fixture{parse_url("https://127.0.0.1:9/latest.json"), "PEM"};
  const auto tested = create_update_manager(fixture, "beta", "0.4.1", {});
  EXPECT_TRUE(tested.snapshot().fixture);
  EXPECT_EQ(update_feed_info(tested.config()), Json({{"configured", true}, {"fixture", true}}));
}

TEST(UpdateManagerTest, CancelIsTakenOnlyWhileAnInstallCanStillStop) {
  Recorded r;
  offer_checked_release(r.manager, "0.4.2", std::nullopt, std::nullopt);
  // Removes the copy sent for the offer, so an empty list afterwards proves that the refused
  // cancel sent nothing.
  r.sent.clear();
  EXPECT_FALSE(request_update_cancel(r.manager));
  EXPECT_TRUE(r.sent.empty());

  begin_update_download(r.manager);
  // The setters do not check the phase they come from, so the test can go from downloading
  // straight to saving.
  set_update_saving(r.manager);
  r.sent.clear();
  EXPECT_TRUE(request_update_cancel(r.manager));
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_TRUE(r.sent[0].cancelling);
  EXPECT_EQ(r.sent[0].phase, UpdatePhase::saving);

  // A change of phase keeps the cancelling flag, so a cancel asked while saving still blocks the
  // install from the second confirming.
  set_update_confirming(r.manager);
  EXPECT_FALSE(begin_update_install(r.manager));  // a cancel is pending
  EXPECT_EQ(r.manager.snapshot().phase, UpdatePhase::confirming);
  mark_update_cancelled(r.manager);
  const auto status = r.manager.snapshot();
  EXPECT_EQ(status.phase, UpdatePhase::available);
  EXPECT_FALSE(status.cancelling);
  EXPECT_EQ(status.notice, std::string(kUpdateCancelledNotice));

  // The earlier cancel is gone by now, and downloading is itself a phase from which the install
  // may begin.
  begin_update_download(r.manager);
  EXPECT_TRUE(begin_update_install(r.manager));
  EXPECT_EQ(r.manager.snapshot().phase, UpdatePhase::installing);
  EXPECT_FALSE(request_update_cancel(r.manager));
  EXPECT_FALSE(r.manager.snapshot().cancelling);
}

TEST(UpdateManagerTest, FailuresKeepAnOfferThatStands) {
  Recorded r;
  // No version is known yet, so there is no offer to fall back on and the phase becomes failed.
  fail_update_check(r.manager, "First failure.");
  EXPECT_EQ(r.manager.snapshot().phase, UpdatePhase::failed);
  EXPECT_EQ(r.manager.snapshot().checked_at, 1000u);

  offer_checked_release(r.manager, "0.4.2", "Notes", "7");
  EXPECT_FALSE(r.manager.snapshot().error);  // the offer clears the old failure
  // The same failure with 0.4.2 known ends in available: the whole offer stays and only the error
  // is new.
  fail_update_check(r.manager, "Second failure.");
  auto status = r.manager.snapshot();
  EXPECT_EQ(status.phase, UpdatePhase::available);
  EXPECT_EQ(status.version, "0.4.2");
  EXPECT_EQ(status.notes, "Notes");
  EXPECT_EQ(status.date, "7");
  EXPECT_EQ(status.error, "Second failure.");

  begin_update_download(r.manager);
  EXPECT_EQ(r.manager.snapshot().received, 0u);
  EXPECT_FALSE(r.manager.snapshot().error);
  // Puts 42 into both progress fields first, so that their absence after the failure shows they
  // were cleared.
  set_update_downloaded(r.manager, 42);
  fail_update_download(r.manager, "Broken.");
  status = r.manager.snapshot();
  EXPECT_EQ(status.phase, UpdatePhase::available);
  EXPECT_FALSE(status.received);
  EXPECT_FALSE(status.total);
}

TEST(UpdateManagerTest, UpToDateAndCurrentDifferInWhatTheyClear) {
  Recorded r;
  begin_update_download(r.manager);
  set_update_downloaded(r.manager, 10);
  // The check's own outcome does not clear the 10 of 10 left by the download; mark_update_current
  // below does.
  mark_update_up_to_date(r.manager);
  EXPECT_EQ(r.manager.snapshot().received, 10u);  // left as it was
  EXPECT_EQ(r.manager.snapshot().total, 10u);
  mark_update_current(r.manager);
  EXPECT_FALSE(r.manager.snapshot().received);
  EXPECT_FALSE(r.manager.snapshot().total);
  EXPECT_EQ(r.manager.snapshot().phase, UpdatePhase::up_to_date);

  // The version was forgotten above, so this failure sets failed; the newer offer then restores
  // available with the error still in place.
  fail_update_check(r.manager, "Kept.");
  offer_newer_release(r.manager, "0.4.3", std::nullopt, std::nullopt, "Newer.");
  EXPECT_EQ(r.manager.snapshot().error, "Kept.");  // a changed offer leaves the error alone
  EXPECT_EQ(r.manager.snapshot().notice, "Newer.");
  offer_checked_release(r.manager, "0.4.3", std::nullopt, std::nullopt);
  EXPECT_FALSE(r.manager.snapshot().error);
  EXPECT_FALSE(r.manager.snapshot().notice);
}

TEST(UpdateManagerTest, RehearsalAndResetSettleOnTheOffer) {
  Recorded r;
  begin_update_download(r.manager);
  // The cancel is accepted while downloading, which lets the test show that a finished rehearsal
  // drops it.
  request_update_cancel(r.manager);
  mark_update_rehearsed(r.manager);
  auto status = r.manager.snapshot();
  EXPECT_EQ(status.phase, UpdatePhase::available);
  EXPECT_TRUE(status.rehearsed);
  EXPECT_FALSE(status.cancelling);

  begin_update_download(r.manager);
  // The rehearsed mark lasts only until the next download begins.
  EXPECT_FALSE(r.manager.snapshot().rehearsed);
  request_update_cancel(r.manager);
  // Ends the attempt with an error while a cancel is pending: both the cancel and the 0 bytes
  // received so far must be gone.
  reset_update_with_error(r.manager, "Not now.");
  status = r.manager.snapshot();
  EXPECT_EQ(status.phase, UpdatePhase::available);
  EXPECT_EQ(status.error, "Not now.");
  EXPECT_FALSE(status.cancelling);
  EXPECT_FALSE(status.received);
  // Every change was sent, each a whole copy.
  EXPECT_EQ(r.sent.back(), status);
}

}  // namespace
}  // namespace elvast
