/*
 * Exercises a pack store in a temporary folder, with packs signed by a test key. The fixture's
 * open may be called again on the same data, as a restart would do, and install writes a signed
 * folder for a version and installs it from there. The tests then change files behind the store's
 * back, or its clock, and look at the state, the folders left and the exact sentences. They also
 * cover two installs running at once.
 */
#include "games/store/pack_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/json_file.h"
#include "core/temp_folder.h"
#include "games/store/staged_pack.h"
#include "games/store/test_pack_folder.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;
using testing::write_pack_folder;
using testing::write_test_file;

class PackStoreTest : public ::testing::Test {
 protected:
  PackStore open(WallSeconds now = system_now_seconds) {
    auto keys = parse_trusted_keys(signer_.public_key_base64()).value();
    // The game is "room", so the store lies in `packs/room` and its packs must name engine 4.7.
    auto store = open_pack_store(data_ / "packs", std::move(keys), PackTarget{"room", "4.7", 1}, std::move(now));
    EXPECT_TRUE(store) << store.error();
    return std::move(*store);
  }

  // Installs the pack of `version` from a folder of its own.
  std::optional<std::uint64_t> install(const PackStore& store, std::uint64_t version) {
    const fs::path folder = data_ / ("shipped-" + std::to_string(version));
    write_pack_folder(signer_, folder, version);
    auto installed = install_pack_folder(store, folder);
    EXPECT_TRUE(installed) << rejection_text(installed.error());
    // None when the store had no use for the pack, which is a normal outcome. A rejection gives
    // none too, but has already failed the test above.
    return installed.value_or(std::nullopt);
  }

  std::vector<std::string> stored_versions(const PackStore& store) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(store.versions_folder())) names.push_back(entry.path().filename());
    // A directory is listed in no fixed order. The names are sorted as text, which would put "10"
    // before "2".
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TestSigner signer_;
  TempFolder data_;
};

TEST_F(PackStoreTest, OpeningClearsWhatAnInterruptedReceiveLeft) {
  const PackStore first = open();
  install(first, 1);
  // Stands for a receive that was cut off: a staging folder with half a pack in it.
  write_test_file(first.incoming_folder() / "3-1765627200000000000" / "room.pck", "half");
  const PackStore store = open();
  EXPECT_TRUE(fs::is_empty(store.incoming_folder()));
  EXPECT_EQ(stored_versions(store), std::vector<std::string>{"1"});
  // Opening must clear `incoming` alone; version 1 still passes its full check.
  EXPECT_TRUE(open_stored_version(store, 1));
}

TEST_F(PackStoreTest, UnreadableStateIsTheEmptyState) {
  const PackStore store = open();
  EXPECT_EQ(read_pack_state(store), PackState{});
  // In turn: a version given as text, an event without its detail, a member given twice, and a
  // second value after the first. Each must give the empty state, not the parts that could be
  // read.
  for (const char* text : {R"({"current":"3"})", R"({"current":1,"history":[{"at":1,"outcome":"installed"}]})",
                           R"({"current":1,"current":2})", R"({"current":1} {})"}) {
    write_test_file(store.state_file(), text);
    EXPECT_EQ(read_pack_state(store), PackState{}) << text;
  }
  // An unknown member does not spoil the state, but it is not carried along either: the next write
  // drops it.
  write_test_file(store.state_file(), R"({"current":1,"previous":null,"note":"kept?","history":[]})");
  PackState state = read_pack_state(store);
  EXPECT_EQ(state.current, 1u);
  ASSERT_TRUE(record_pack_event(store, state, 1, "switched", "x"));
  EXPECT_EQ(read_file_bytes(store.state_file())->find("note"), std::string::npos);
}

TEST_F(PackStoreTest, HistoryKeepsTheNewestFortyInSecondsSinceTheEpoch) {
  // A fixed clock makes the time of every event known in advance.
  const PackStore store = open([] { return std::uint64_t{1765627200}; });  // 2025-12-13 12:00:00 UTC
  PackState state;
  // The 41st event pushes out the first, so the details kept run from "2" to "41".
  for (int i = 1; i <= 41; ++i) ASSERT_TRUE(record_pack_event(store, state, i, "installed", std::to_string(i)));
  const PackState read = read_pack_state(store);
  ASSERT_EQ(read.history.size(), 40u);
  EXPECT_EQ(read.history.front().detail, "2");
  EXPECT_EQ(read.history.back().detail, "41");
  EXPECT_EQ(read.history.back().at, 1765627200u);
  EXPECT_EQ(read.history.back().version, 41u);
  const std::string text = read_file_bytes(store.state_file()).value();
  // Pins the member order and the two-space indent. Both versions are null because `state` started
  // empty and recording an event sets neither.
  EXPECT_TRUE(text.starts_with("{\n  \"current\": null,\n  \"previous\": null,\n  \"history\": [\n    {\n      \"at\": "))
      << text;
}

TEST_F(PackStoreTest, InstallsKeepTheCurrentAndThePreviousVersionOnly) {
  const PackStore store = open();
  EXPECT_EQ(install(store, 1), 1u);
  EXPECT_EQ(install(store, 2), 2u);
  // A folder that is no version at all. The install of version 3 removes it together with version
  // 1.
  fs::create_directories(store.versions_folder() / "notes");
  EXPECT_EQ(install(store, 3), 3u);
  EXPECT_EQ(stored_versions(store), (std::vector<std::string>{"2", "3"}));
  const PackState state = read_pack_state(store);
  EXPECT_EQ(state.current, 3u);
  EXPECT_EQ(state.previous, 2u);
  EXPECT_EQ(state.history.back().outcome, "installed");
  EXPECT_EQ(state.history.back().detail, "Room 3 (shipped with the app)");
  EXPECT_TRUE(fs::is_empty(store.incoming_folder()));
}

TEST_F(PackStoreTest, ShippedPacksMustBeNewerThanBothStoredVersions) {
  const PackStore store = open();
  install(store, 1);
  install(store, 2);
  // The same version again is not newer, so nothing is installed and no error is given.
  EXPECT_EQ(install(store, 2), std::nullopt);
  ASSERT_TRUE(switch_to_previous(store));  // (1, 2)
  const PackState before = read_pack_state(store);
  // Version 2 is newer than the current 1 but not than the previous 2. It must be left out, or the
  // next start would undo the user's return to version 1.
  EXPECT_EQ(install(store, 2), std::nullopt);
  EXPECT_EQ(read_pack_state(store), before);
}

TEST_F(PackStoreTest, UsePreviousSwapsBackAndForth) {
  const PackStore store = open();
  EXPECT_EQ(switch_to_previous(store).error(), "There is no previous version to return to.");
  install(store, 1);
  install(store, 2);
  auto once = switch_to_previous(store);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->current, 1u);
  EXPECT_EQ(once->previous, 2u);
  // The first switch left 1 as current and 2 as previous, so a second one leads back to 2.
  auto twice = switch_to_previous(store);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->current, 2u);
  const PackState state = read_pack_state(store);
  ASSERT_GE(state.history.size(), 2u);
  EXPECT_EQ(state.history.back().outcome, "switched");
  EXPECT_EQ(state.history.back().detail, "returned to the previous version");
  EXPECT_EQ(state.history[state.history.size() - 2].outcome, "switched");

  // Version 1 is the previous one again at this point, so the next switch has to open the folder
  // removed here.
  fs::remove_all(store.version_folder(1));
  const PackState kept = read_pack_state(store);
  EXPECT_EQ(switch_to_previous(store).error(), "The download is damaged: the manifest is missing.");
  // The failed switch must leave no trace, not even an event in the history.
  EXPECT_EQ(read_pack_state(store), kept);
}

TEST_F(PackStoreTest, StoredVersionsAreVerifiedAgainWhenUsed) {
  const PackStore store = open();
  install(store, 3);
  auto current = current_pack(store);
  ASSERT_TRUE(current && *current);
  EXPECT_EQ((*current)->manifest.version, 3u);

  // The replacement has the signed size and a proper header, so the digest alone gives it away.
  write_test_file(store.version_folder(3) / "room.pck", testing::godot_pack(4, 7, 96, '?'));
  EXPECT_EQ(rejection_text(current_pack(store).error()), "The download is damaged: contents do not match the signed digest.");
  fs::remove(store.version_folder(3) / "room.pck");
  EXPECT_EQ(rejection_text(open_stored_version(store, 3).error()), "The download is damaged: the pack file is missing.");

  // A good envelope of version 4 kept in the folder of version 3.
  write_pack_folder(signer_, store.version_folder(3), 4);
  EXPECT_EQ(rejection_text(open_stored_version(store, 3).error()), "The download is damaged: stored under the wrong version.");
}

TEST_F(PackStoreTest, StoredEnvelopesAreReadUpTo64KiB) {
  const PackStore store = open();
  const fs::path folder = data_ / "big";
  write_pack_folder(signer_, folder, 1);
  std::string text = read_file_bytes(folder / "envelope.json").value();
  // Trailing spaces are valid in JSON, so the envelope can be padded to exactly 65536 bytes and
  // still be read. One more space takes it over the limit.
  text.resize(kStoredEnvelopeLimit, ' ');
  write_test_file(folder / "envelope.json", text);
  EXPECT_TRUE(read_stored_envelope(folder / "envelope.json"));
  write_test_file(folder / "envelope.json", text + " ");
  EXPECT_EQ(read_stored_envelope(folder / "envelope.json").error().detail, "the manifest is too large");
  EXPECT_EQ(read_stored_envelope(folder / "none.json").error().detail, "the manifest is missing");
}

TEST_F(PackStoreTest, AFailedReceiveLeavesNoStagingFolder) {
  const PackStore store = open();
  const std::string bytes = testing::godot_pack(4, 7, 100);
  const auto manifest = testing::room_manifest(5, bytes);
  // One byte less than the manifest promises, which shows only when the stream ends, after the
  // bytes have been received.
  write_test_file(data_ / "short.pck", bytes.substr(0, 99));
  auto source = FileByteSource::open(data_ / "short.pck").value();
  // The test holds the store lock itself, as a writer must, and keeps it to the end.
  auto lock = lock_pack_store(store);
  auto staged = receive_pack(store, signer_.envelope(testing::manifest_text(manifest)), source);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().detail, "99 bytes instead of 100");
  EXPECT_TRUE(fs::is_empty(store.incoming_folder()));
}

TEST_F(PackStoreTest, ASecondInstallWaitsForTheFirstAndFindsNothingNewer) {
  const PackStore store = open();
  const fs::path folder = data_ / "shipped";
  // A pack of 4 MiB makes an install take longer, so that the two threads are likely to overlap.
  write_pack_folder(signer_, folder, 1, 4 << 20);
  std::atomic<int> installed{0};
  auto run = [&] {
    auto outcome = install_pack_folder(store, folder);
    // Both threads may get here, hence the atomic. An install that found nothing newer succeeds
    // with none and is not counted.
    if (outcome && *outcome) ++installed;
  };
  std::thread first(run), second(run);
  first.join();
  second.join();
  EXPECT_EQ(installed, 1);
  // Whichever thread comes second finds version 1 already stored and records no event.
  EXPECT_EQ(read_pack_state(store).history.size(), 1u);
}

TEST_F(PackStoreTest, ALeftoverTemporaryStateIsIgnored) {
  const PackStore store = open();
  // Only `state.json` itself is read. The leftover must neither be taken for the state nor get in
  // the way of the next write.
  write_test_file(store.folder() / "state.json.tmp", "{broken");
  EXPECT_EQ(read_pack_state(store), PackState{});
  install(store, 1);
  EXPECT_EQ(read_pack_state(store).current, 1u);
}

}  // namespace
}  // namespace elvast
