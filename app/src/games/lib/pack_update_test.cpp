/*
 * Runs whole updates against a local TLS server and checks both the JSON outcome and what the
 * store remembers. Most tests call offer, which starts the server and opens the library on it,
 * then update, and then look at the history, the current version or the requests the server saw.
 * Packs made by scripted_pack steer how the trial start ends.
 */
#include "games/lib/pack_update.h"

#include <gtest/gtest.h>

#include "games/lib/test_games.h"
#include "hosted/test_tls_server.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;
using testing::http_answer;
using testing::TestTlsServer;

// The library can only be opened once the server's address and certificate are known, so games_
// stays null until offer has run. Members are destroyed in reverse order: the library goes first,
// then the server, then the data folder they relied on.
class PackUpdateTest : public ::testing::Test {
 protected:
  // A content server that offers `version` with these pack bytes, signed by
  // `signer`, and serves `served` as the pack file.
  void offer(std::uint64_t version, const std::string& bytes, const std::string& served, const testing::TestSigner* signer = nullptr) {
    const auto manifest = testing::room_manifest(version, bytes);
    const Envelope envelope = (signer ? *signer : test_.signer).envelope(testing::manifest_text(manifest));
    // The two answers match the order of an update's requests: the envelope first, then the pack
    // file.
    server_ = std::make_unique<TestTlsServer>(
        std::vector<std::string>{http_answer(200, "", envelope_text(envelope)), http_answer(200, "", served)});
    games_ = test_.open(server_->origin(), server_->certificate_pem());
    // A failed ASSERT here leaves only offer, not the test that called it.
    ASSERT_TRUE(games_);
    // Downloads need a saved sign-in; its account "acct" comes back in the X-Elvast-Account
    // header.
    games_->sign_in->save_sign_in(Saved{"tok", 1, "acct", "a@x", std::nullopt});
  }

  Json update() { return pack_update_outcome_json(update_pack(*games_)); }
  // Needs at least one recorded event, since back() on an empty history is undefined.
  PackEvent newest_event() { return read_pack_state(games_->store).history.back(); }

  testing::TestGames test_;
  std::unique_ptr<TestTlsServer> server_;
  std::shared_ptr<Games> games_;
};

TEST_F(PackUpdateTest, WithoutDownloadsNothingIsTried) {
  auto games = test_.open();
  EXPECT_EQ(pack_update_outcome_json(update_pack(*games)),
            Json::parse(R"({"current":null,"message":"Pack downloads are not configured in this build yet.","outcome":"rejected",
                            "reason":{"detail":"Pack downloads are not configured in this build yet.","kind":"unavailable"},"version":null})"));
  // A refusal before the locks goes through refuse_unlocked, which writes no history.
  EXPECT_TRUE(read_pack_state(games->store).history.empty());
}

TEST_F(PackUpdateTest, InstallsANewerPackThatStartsAndKeepsTheOldOne) {
  const std::string pack = testing::scripted_pack("{}");
  // offer has to come before install, because it creates the library that install writes into.
  offer(6, pack, pack);
  test_.install(*games_, 5, testing::scripted_pack(R"({"version":5})"));
  EXPECT_EQ(update(), (Json{{"label", "Room 6"}, {"outcome", "installed"}, {"previous", 5}, {"version", 6}}));
  EXPECT_EQ(newest_event().outcome, "installed");
  EXPECT_EQ(newest_event().detail, "Room 6 (downloaded)");
  const auto requests = server_->requests();
  EXPECT_TRUE(requests.at(0).starts_with("GET /content/games/room/latest "));
  EXPECT_TRUE(requests.at(1).starts_with("GET /content/games/room/6/room.pck "));
  EXPECT_NE(requests[1].find("X-Elvast-Account: acct"), std::string::npos);
}

TEST_F(PackUpdateTest, AFirstUpdateHasNoPreviousVersion) {
  const std::string pack = testing::scripted_pack("{}");
  offer(1, pack, pack);
  EXPECT_EQ(update()["previous"], nullptr);
  EXPECT_EQ(read_pack_state(games_->store).current, 1u);
}

// An offer must beat both stored versions, so going back to an older pack does not bring the one
// just left in again as an update.
TEST_F(PackUpdateTest, OnlyAVersionAboveBothStoredOnesIsNewer) {
  const std::string pack = testing::scripted_pack("{}");
  offer(7, pack, pack);
  test_.install(*games_, 5, testing::godot_pack(4, 7));
  test_.install(*games_, 7, testing::godot_pack(4, 7, 64, 'q'));
  // Swaps the two stored packs: 7 was current with 5 behind it, now 5 is current and 7 is the
  // other one. The offered 7 is above 5 but not above 7.
  ASSERT_TRUE(use_previous_pack(*games_));  // (5, 7)
  // Counted after the installs and the swap, so the later comparison shows only what the update
  // itself adds.
  const auto history = read_pack_state(games_->store).history.size();
  EXPECT_EQ(update(), (Json{{"current", 5}, {"outcome", "nothing-newer"}}));
  EXPECT_EQ(server_->requests().size(), 1u);  // no request for the pack file
  EXPECT_EQ(read_pack_state(games_->store).history.size(), history);
}

// The envelope is well formed but names a key the library was not given, so it fails at the key
// lookup and its version 2 is not reported.
TEST_F(PackUpdateTest, AnUntrustedKeyIsRejectedAndRecordedWithoutVersion) {
  testing::TestSigner stranger;
  const std::string pack = testing::scripted_pack("{}");
  offer(2, pack, pack, &stranger);
  const Json outcome = update();
  EXPECT_EQ(outcome["reason"]["kind"], "signature");
  EXPECT_EQ(outcome["version"], nullptr);
  EXPECT_EQ(newest_event().outcome, "rejected");
  EXPECT_EQ(newest_event().version, std::nullopt);
  EXPECT_EQ(newest_event().detail, "The signature did not verify: signed with a key this app does not trust.");
}

TEST_F(PackUpdateTest, APackOneByteShortIsRejectedWithItsVersion) {
  const std::string pack = testing::scripted_pack("{}");
  // The manifest describes all 256 bytes while the server sends 255, so the signature passes and
  // the download fails. The version is known by then and is recorded.
  offer(2, pack, pack.substr(1));
  const Json outcome = update();
  EXPECT_EQ(outcome["reason"], (Json{{"detail", "255 bytes instead of 256"}, {"kind", "corrupt"}}));
  EXPECT_EQ(outcome["message"], "The download is damaged: 255 bytes instead of 256.");
  EXPECT_EQ(outcome["version"], 2);
  EXPECT_EQ(newest_event().version, 2u);
  // The refused download must not stay behind in the staging folder.
  EXPECT_TRUE(fs::is_empty(games_->store.incoming_folder()));
}

TEST_F(PackUpdateTest, APackThatDoesNotStartIsRejected) {
  // The bytes match the signed manifest, so only the trial start can notice that the player
  // reports 6 where 7 was signed.
  const std::string wrong = testing::scripted_pack(R"({"version":6})");
  offer(7, wrong, wrong);
  test_.install(*games_, 1, testing::godot_pack(4, 7));
  const Json outcome = update();
  EXPECT_EQ(outcome["message"], "The pack did not start: it reports version 6 but was signed as version 7.");
  EXPECT_EQ(outcome["current"], 1);
  EXPECT_EQ(read_pack_state(games_->store).current, 1u);
  EXPECT_TRUE(fs::is_empty(games_->store.incoming_folder()));

  const std::string hang = testing::scripted_pack(R"({"hang":true})");
  offer(8, hang, hang);
  // Must follow offer, which opens a new library with the limit back at 10 seconds.
  games_->timing.trial_limit = std::chrono::seconds(1);
  EXPECT_EQ(update()["message"], "The pack did not start: no answer within 1 seconds.");
  EXPECT_EQ(newest_event().detail, "The pack did not start: no answer within 1 seconds.");
}

TEST_F(PackUpdateTest, WhileARoomIsOpenNothingIsTried) {
  const std::string pack = testing::scripted_pack("{}");
  offer(2, pack, pack);
  // The test holds the room lock itself, so update_pack is refused before it reaches the network.
  auto room = lock_room(games_->save_folders);
  EXPECT_EQ(update()["message"], "Leave the room before checking for a new pack.");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(PackUpdateTest, DownloadsNeedTheSignIn) {
  const std::string pack = testing::scripted_pack("{}");
  offer(2, pack, pack);
  // Clears the sign-in that offer saved, which makes the envelope fetch fail. That refusal is not
  // recorded.
  games_->sign_in->save_sign_in(std::nullopt);
  const Json outcome = update();
  EXPECT_EQ(outcome["message"], "Sign in to Elvast on this computer to download new packs.");
  EXPECT_EQ(outcome["reason"]["kind"], "unavailable");
  EXPECT_TRUE(read_pack_state(games_->store).history.empty());
}

}  // namespace
}  // namespace elvast
