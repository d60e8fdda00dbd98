/*
 * Tests the library record from opening to status, sign-in and version switching, then the
 * launching and checking of a pack on top of it. The tests work on real files in the fixture's
 * folders, and some damage an installed pack on purpose to see it refused. Sign-in runs against a
 * local TLS server with prepared answers. Several tests take the room lock themselves, either to
 * block an operation or to show that a failed one gave it back.
 */
#include "games/lib/games_library.h"

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "games/lib/play_launch.h"
#include "games/lib/test_games.h"
#include "hosted/test_tls_server.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;
using testing::http_answer;
using testing::json_answer;
using testing::TestTlsServer;

class GamesLibraryTest : public ::testing::Test {
 protected:
  testing::TestGames test_;
};

// The pack is in the shipped folder before the opening, which installs it and leaves the note.
// Without a content address downloads is false, and without an account the save is null.
TEST_F(GamesLibraryTest, AFirstStartInstallsTheShippedPack) {
  testing::write_pack_folder(test_.signer, test_.shipped(), 1, testing::scripted_pack("{}"));
  auto games = test_.open();
  ASSERT_TRUE(games);
  const Json status = games_status_json(*games, std::nullopt);
  EXPECT_EQ(status["seed"], "Installed pack 1 shipped with the app.");
  EXPECT_EQ(status["current"], (Json{{"label", "Room 1"}, {"ok", true}, {"version", 1}}));
  EXPECT_EQ(status["previous"], nullptr);
  EXPECT_EQ(status["downloads"], false);
  EXPECT_EQ(status["save"], nullptr);
  EXPECT_EQ(status["engine"], "4.7");
  EXPECT_EQ(status["game"], "room");
  EXPECT_EQ(status["trustedKeys"], Json::array({test_.signer.key_id()}));
  EXPECT_EQ(status["account"]["mode"], "client-login");
  // Nothing newer on the next start: no note.
  EXPECT_EQ(games_status_json(*test_.open(), std::nullopt)["seed"], nullptr);
}

TEST_F(GamesLibraryTest, ARefusedShippedPackOnlyLeavesANote) {
  // The folder exists but is empty, so the installation is refused for its missing manifest, while
  // the library opens all the same.
  fs::create_directories(test_.shipped());
  auto games = test_.open();
  ASSERT_TRUE(games);
  EXPECT_EQ(games_status_json(*games, std::nullopt)["seed"],
            "The pack shipped with the app was not installed. The download is damaged: the manifest is missing.");
}

TEST_F(GamesLibraryTest, FatalOpeningFailures) {
  // Each step repairs the input that failed before, so the next check in the opening is reached.
  // The inputs are passed by value, which keeps the credential entry usable for every call
  // although the opening moves it out of its own copy.
  GamesInputs inputs;
  inputs.trusted_key_text = "not a key";
  inputs.credential_entry = test_.entry();
  EXPECT_EQ(open_games_library(inputs).error(), "a pack key is not base64");
  inputs.trusted_key_text = "";
  inputs.data_folder = test_.data / "data";
  // The two addresses have opposite rules: the service address may not end in a slash, the content
  // address must. The same text without a slash therefore passes as the first and fails as the
  // second.
  inputs.service_address = "https://127.0.0.1:9/";
  EXPECT_EQ(open_games_library(inputs).error(), "The Elvast address must start with https:// and have no trailing /.");
  inputs.service_address = "https://127.0.0.1:9";
  inputs.content_address = "https://127.0.0.1:9";
  EXPECT_EQ(open_games_library(inputs).error(), "The content address must start with https:// and end with /.");
}

TEST_F(GamesLibraryTest, TheStatusVerifiesBothVersionsAndShowsTheNewestHistory) {
  auto games = test_.open();
  test_.install(*games, 1, testing::godot_pack(4, 7));
  test_.install(*games, 2, testing::godot_pack(4, 7, 64, 'z'));
  // Overwrites the older version with a pack of the same 64 bytes in length, so the size still
  // fits and only the digest can reveal the change.
  testing::write_test_file(games->store.version_folder(1) / "room.pck", testing::godot_pack(4, 7, 64, '!'));
  PackState state = read_pack_state(games->store);
  // Records 38 events with the details 0 to 37. The status shows 12 of them, newest first, so
  // entry 0 is 37 and entry 11 is 37 - 11 = 26.
  for (int i = 0; i < 38; ++i) ASSERT_TRUE(record_pack_event(games->store, state, i, "rejected", std::to_string(i)));
  const Json status = games_status_json(*games, std::nullopt);
  EXPECT_EQ(status["previous"], (Json{{"ok", false},
                                      {"problem", "The download is damaged: contents do not match the signed digest."},
                                      {"version", 1}}));
  ASSERT_EQ(status["history"].size(), 12u);
  EXPECT_EQ(status["history"][0]["detail"], "37");
  EXPECT_EQ(status["history"][11]["detail"], "26");
}

TEST_F(GamesLibraryTest, TheStatusOfAnAccountShowsItsSave) {
  auto games = test_.open();
  // This is the shared save, outside any account folder; asking for the status of an account that
  // has none of its own shows it.
  testing::write_test_file(test_.data / "data" / "saves" / "room" / "save.json", R"({"position":[1,2,3]})");
  EXPECT_EQ(games_status_json(*games, "acct")["save"], Json::parse(R"({"position":[1,2,3]})"));
  // An id with a space is not accepted, and the status answers a null save instead of failing.
  EXPECT_EQ(games_status_json(*games, "bad id")["save"], nullptr);
}

TEST_F(GamesLibraryTest, FinishingASignInNeedsAStartedOne) {
  // The answers are used in order: two codes, one poll still pending, one poll refused with 410.
  TestTlsServer server({json_answer(201, R"({"code":"ONE","secret":"s1","approveUrl":"https://x/a","pollSeconds":2})"),
                        json_answer(201, R"({"code":"TWO","secret":"s2","approveUrl":"https://x/a","pollSeconds":2})"),
                        json_answer(202, "{}"), json_answer(410, R"({"error":"Expired."})")});
  auto games = test_.open(server.origin(), server.certificate_pem());
  ASSERT_TRUE(games);
  EXPECT_EQ(finish_sign_in(*games).error(), "Start signing in first.");
  ASSERT_TRUE(start_sign_in(*games, "Elvast for Windows"));
  // The second start replaces the first code, so both polls must carry TWO. The secret stays out
  // of the answer to the caller.
  auto second = start_sign_in(*games, "Elvast for Windows");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->dump(), R"({"approveUrl":"https://x/a","code":"TWO","pollSeconds":2})");
  EXPECT_EQ(finish_sign_in(*games)->kind, SignInState::Kind::pending);
  // The refusal comes back as a state with a text, not as an error. It ends the pending sign-in,
  // so the next finish fails without a request.
  EXPECT_EQ(finish_sign_in(*games)->text, "Expired.");
  EXPECT_EQ(finish_sign_in(*games).error(), "Start signing in first.");
  for (std::size_t i : {2u, 3u}) EXPECT_NE(server.requests().at(i).find(R"("code":"TWO")"), std::string::npos);
}

TEST_F(GamesLibraryTest, UsePreviousNeedsTheRoomAndAPreviousVersion) {
  auto games = test_.open();
  EXPECT_EQ(use_previous_pack(*games).error(), "There is no previous version to return to.");
  test_.install(*games, 1, testing::godot_pack(4, 7));
  test_.install(*games, 2, testing::godot_pack(4, 7, 64, 'z'));
  {
    // Holds the room as a running play would; the end of the block releases it, and the same call
    // then goes from version 2 back to 1.
    auto room = lock_room(games->save_folders);
    EXPECT_EQ(use_previous_pack(*games).error(), "The room is already open.");
  }
  EXPECT_EQ(use_previous_pack(*games)->current, 1u);
}

TEST_F(GamesLibraryTest, ChangingThePlayerKeepsTheFrameCap) {
  auto games = test_.open();
  // Only the path is given, so the cap of 60 must be the one from the opening.
  set_player_path(*games, "/elsewhere/elvast-player.exe");
  const PlayerSettings settings = player_settings(*games);
  EXPECT_EQ(settings.path, fs::path("/elsewhere/elvast-player.exe"));
  EXPECT_EQ(settings.max_fps, 60u);
}

// Gives the launch tests a suite name of their own on the same fixture.
class PlayLaunchTest : public GamesLibraryTest {};

TEST_F(PlayLaunchTest, OnePlayAtATime) {
  // The hanging script keeps the first player running, and with it the room lock, for the whole
  // test.
  testing::write_pack_folder(test_.signer, test_.shipped(), 1, testing::scripted_pack(R"({"hang":true})"));
  auto games = test_.open();
  auto first = launch_play(*games, PlayRequest{std::nullopt, std::nullopt, "acct", std::nullopt});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->version, 1u);
  EXPECT_EQ(first->save, games->save_folders.saves / "accounts" / "acct" / "room");
  EXPECT_TRUE(fs::is_directory(first->save));
  EXPECT_EQ(launch_play(*games, PlayRequest{std::nullopt, std::nullopt, "acct", std::nullopt}).error(),
            "The room is already open.");
  // No exit code yet: the refused second launch did not disturb the first player.
  EXPECT_FALSE(first->process.exit_code_if_ended());
}

TEST_F(PlayLaunchTest, RefusalsLeaveTheOldStatusAndTheRoomFree) {
  auto games = test_.open();
  // Stands for the status of an earlier play; a refused launch must leave it readable.
  testing::write_test_file(games->save_folders.run / "status.json", "old");
  const PlayRequest bad_id{std::nullopt, std::nullopt, "no such id!", std::nullopt};
  // No pack is installed here either, so this sentence shows that the account id is checked before
  // the pack.
  EXPECT_EQ(launch_play(*games, bad_id).error(), "Elvast sent an account id this app does not accept.");
  EXPECT_EQ(launch_play(*games, PlayRequest{std::nullopt, std::nullopt, "acct", std::nullopt}).error(), "No pack is installed yet.");
  EXPECT_EQ(read_file_bytes(games->save_folders.run / "status.json").value(), "old");
  // Taking the lock succeeds only if the refused launches have released it.
  EXPECT_TRUE(lock_room(games->save_folders));
  EXPECT_EQ(check_current_pack(*games).error(), "No pack is installed yet.");

  test_.install(*games, 1, testing::godot_pack(4, 7));
  // The new content is 7 bytes long where the manifest lists 64, so the launch is refused for its
  // size, with advice added on how to go on.
  testing::write_test_file(games->store.version_folder(1) / "room.pck", "changed");
  EXPECT_EQ(launch_play(*games, PlayRequest{std::nullopt, std::nullopt, "acct", std::nullopt}).error(),
            "The download is damaged: 7 bytes instead of 64. Return to the previous version to keep playing.");
}

TEST_F(PlayLaunchTest, APlayerThatCannotStart) {
  testing::write_pack_folder(test_.signer, test_.shipped(), 1, testing::scripted_pack("{}"));
  // The player path names a file that does not exist. The pack is fine, so the launch gets as far
  // as starting the process, and the room must be free again after that fails.
  auto games = test_.open(std::nullopt, std::nullopt, (test_.data / "no-player").string());
  EXPECT_EQ(launch_play(*games, PlayRequest{std::nullopt, std::nullopt, "acct", std::nullopt}).error(),
            "The player could not start (No such file or directory).");
  EXPECT_TRUE(lock_room(games->save_folders));
}

TEST_F(PlayLaunchTest, TheCheckRunStartsTheInstalledPack) {
  // A first pack need not be version 1; the status must name the 3 that was installed.
  testing::write_pack_folder(test_.signer, test_.shipped(), 3, testing::scripted_pack("{}"));
  auto games = test_.open();
  // Needs no account, and its status file lands in the check folder of the data folder, apart from
  // that of a real play.
  auto status = check_current_pack(*games);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["state"], "exited");
  EXPECT_EQ((*status)["pack"]["version"], 3);
  EXPECT_TRUE(fs::exists(games->trial_folder() / "status.json"));
}

}  // namespace
}  // namespace elvast
