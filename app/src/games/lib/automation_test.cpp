/*
 * Tests the automation actions through run_automation, the same entry the command line uses. Each
 * test opens a library on the fixture's own folders; the play tests first put a scripted pack in
 * the shipped folder, and the sign-in tests answer from a local TLS server with prepared replies.
 * Checks cover the JSON and the exact failure sentences, and some also look at the disk, the room
 * lock or the requests sent.
 */
#include "games/lib/automation.h"

#include <gtest/gtest.h>

#include "games/lib/test_games.h"
#include "hosted/test_tls_server.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;
using testing::http_answer;
using testing::TestTlsServer;

class AutomationTest : public ::testing::Test {
 protected:
  // The pack has to be written before the library opens, because opening is what installs it. The
  // script tells the player how to behave, for example to hang or to leave no status.
  std::shared_ptr<Games> open_with_pack(const std::string& script) {
    testing::write_pack_folder(test_.signer, test_.shipped(), 1, testing::scripted_pack(script));
    auto games = test_.open();
    games->timing.play_limit = std::chrono::seconds(20);
    return games;
  }

  // Gives the error sentence, or "succeeded" when the action did not fail, so a wrong success
  // shows up as a readable mismatch.
  std::string failure(Games& games, std::string_view action, AutomationOptions options = {}) {
    auto outcome = run_automation(games, action, options);
    return outcome ? "succeeded" : outcome.error();
  }

  testing::TestGames test_;
};

TEST_F(AutomationTest, UnknownWordsAreRefused) {
  auto games = test_.open();
  EXPECT_EQ(failure(*games, "Play"), "Unknown action Play.");
  // With an empty word nothing stands between the space and the full stop.
  EXPECT_EQ(failure(*games, ""), "Unknown action .");
}

TEST_F(AutomationTest, PlaysForTheGivenAccountAndReportsTheSave) {
  auto games = open_with_pack("{}");
  AutomationOptions options;
  options.account = "acct";
  options.screenshot = test_.data / "shot.png";
  auto played = run_automation(*games, "play", options);
  ASSERT_TRUE(played) << played.error();
  EXPECT_EQ((*played)["account"], "acct");
  EXPECT_EQ((*played)["exit"], 0);
  EXPECT_EQ((*played)["status"]["state"], "exited");
  // The position in the save must be the one the player reported, which ties the two files of the
  // same run together.
  EXPECT_EQ((*played)["save"]["position"], (*played)["status"]["position"]);
  EXPECT_EQ((*played)["screenshot"], options.screenshot->string());
  EXPECT_TRUE(fs::exists(*options.screenshot));
  // The room is free again once the action is over.
  EXPECT_TRUE(lock_room(games->save_folders));
}

TEST_F(AutomationTest, PlayNeedsAnAccountAndAReport) {
  auto games = open_with_pack(R"({"noStatus":true})");
  // Nobody is signed in and the options name no account, so the action ends before a player is
  // launched.
  EXPECT_EQ(failure(*games, "play"), "Sign in to Elvast to play.");
  AutomationOptions options;
  options.account = "acct";
  EXPECT_EQ(failure(*games, "play", options), "The player did not report.");
  games = open_with_pack(R"({"hang":true})");
  // Cuts the 20 s limit of the helper to 300 ms, so the hanging player runs into it quickly.
  games->timing.play_limit = std::chrono::milliseconds(300);
  EXPECT_EQ(failure(*games, "play", options), "The player did not finish.");
}

TEST_F(AutomationTest, StatusCheckAndUpdateAnswerTheirObjects) {
  auto games = open_with_pack("{}");
  AutomationOptions options;
  options.account = "acct";
  auto status = run_automation(*games, "status", options);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["current"]["version"], 1);
  auto check = run_automation(*games, "check", options);
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ((*check)["state"], "exited");
  auto update = run_automation(*games, "update", options);
  ASSERT_TRUE(update);
  // The action itself succeeds; the refusal of the update is told inside the object, under
  // outcome.
  EXPECT_EQ((*update)["outcome"], "rejected");
  EXPECT_EQ(failure(*games, "use-previous"), "There is no previous version to return to.");
  EXPECT_EQ(failure(*games, "renew-sign-in"), "Not signed in.");
}

TEST_F(AutomationTest, SignInPollsUntilTheDeadline) {
  TestTlsServer server({http_answer(201, "", R"({"code":"C","secret":"s","approveUrl":"https://x","pollSeconds":1})"),
                        http_answer(202, "", "{}")});
  auto games = test_.open(server.origin(), server.certificate_pem());
  // A limit of 0 has passed by the first check, so the loop sleeps the 1 s of pollSeconds, polls
  // once and stops. That makes two requests, one for the code and one poll, matching the two
  // prepared answers.
  games->timing.sign_in_limit = std::chrono::milliseconds(0);
  auto outcome = run_automation(*games, "sign-in", {});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ((*outcome)["code"], "C");
  EXPECT_EQ((*outcome)["poll"], (Json{{"state", "pending"}}));
  EXPECT_EQ((*outcome)["status"]["save"], nullptr);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[0].find("Elvast for Windows (automation)"), std::string::npos);
}

TEST_F(AutomationTest, SignOutAnswersTheStatusWithoutAccount) {
  TestTlsServer server({http_answer(204, "", "")});
  auto games = test_.open(server.origin(), server.certificate_pem());
  games->sign_in->save_sign_in(Saved{"t", 1, "acct", "a@x", std::nullopt});
  // Puts a save on disk for the same account the options name, so the null save below comes from
  // the sign-out and not from a lack of saves.
  testing::write_test_file(games->save_folders.saves / "accounts" / "acct" / "room" / "save.json", R"({"position":[0,0,0]})");
  AutomationOptions options;
  options.account = "acct";
  auto outcome = run_automation(*games, "sign-out", options);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ((*outcome)["save"], nullptr);
  EXPECT_EQ((*outcome)["account"]["signed_in"], false);
  EXPECT_EQ(games->sign_in->games_account_id(), std::nullopt);
}

}  // namespace
}  // namespace elvast
