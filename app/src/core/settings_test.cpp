/*
 * Runs the settings functions against real files in a temporary folder. Most tests load a record
 * as a start of the program would, then compare the returned struct with what is on disk, since
 * the two may differ when a save fails. The cases cover first and repeated starts, version
 * changes, invalid files, a file that cannot be read, the two choices and saves that fail.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/temp_folder.h"
#include "core/test_support.h"

namespace elvast {
namespace {

constexpr std::int64_t kSettingsLoadedAt = 1741338302041;  // 2025-03-07T09:05:02.041Z

// Each test gets its own folder, so no record carries over from one test to another.
class SettingsFile : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder_ / "settings.json"; }
  std::string stored() const { return read_file_bytes(file()).value_or("<none>"); }
  // A failed ASSERT in a helper leaves only the helper; the calling test goes on and is marked as
  // failed.
  void store(std::string_view text) { ASSERT_TRUE(write_file_atomically(file(), text)); }

  TempFolder folder_;
};

TEST_F(SettingsFile, FirstStartWritesTheFreshRecordInFileForm) {
  auto settings = load_settings(folder_.path(), "0.4.1", kSettingsLoadedAt);
  EXPECT_EQ(settings.path, file());
  EXPECT_EQ(stored(), R"({
  "firstRun": 1741338302,
  "launches": 1,
  "version": "0.4.1",
  "updatedFrom": null,
  "gamesEnabled": null,
  "shade": null
})");
  // The JSON value lists its keys alphabetically, unlike the file, whose keys keep their declared
  // order.
  EXPECT_EQ(settings_to_json(settings).dump(),
            R"({"firstRun":1741338302,"gamesEnabled":null,"launches":1,"shade":null,"updatedFrom":null,"version":"0.4.1"})");
}

TEST_F(SettingsFile, StartsCountAndVersionChangesAreRemembered) {
  load_settings(folder_.path(), "0.4.0", kSettingsLoadedAt);
  // Five seconds later the clock would give 1741338307, so the check on first_run shows that the
  // stored time wins.
  auto second = load_settings(folder_.path(), "0.4.0", kSettingsLoadedAt + 5000);
  EXPECT_EQ(second.launches, 2u);
  EXPECT_EQ(second.first_run, 1741338302u);
  EXPECT_EQ(second.updated_from, std::nullopt);

  auto updated = load_settings(folder_.path(), "0.4.1", kSettingsLoadedAt);
  EXPECT_EQ(updated.updated_from, "0.4.0");
  EXPECT_EQ(updated.version, "0.4.1");
  // A second start on the same version must not clear where the update came from.
  auto again = load_settings(folder_.path(), "0.4.1", kSettingsLoadedAt);
  EXPECT_EQ(again.updated_from, "0.4.0");
  // Going back to an older version is recorded like any other change.
  auto back = load_settings(folder_.path(), "0.3.9", kSettingsLoadedAt);
  EXPECT_EQ(back.updated_from, "0.4.1");
  // Five launches: two on 0.4.0, two on 0.4.1 and this one. The path is empty because
  // read_settings does not set it.
  EXPECT_EQ(*read_settings(stored()), (Settings{1741338302, 5, "0.3.9", "0.4.1", std::nullopt, std::nullopt, {}, false}));
}

TEST_F(SettingsFile, StoredChoicesAndUnknownKeys) {
  store(R"({"firstRun":7,"launches":2,"version":"1","updatedFrom":null,"shade":"neon","extra":[1],"gamesEnabled":false})");
  auto settings = load_settings(folder_.path(), "1", kSettingsLoadedAt);
  EXPECT_EQ(settings.launches, 3u);
  EXPECT_EQ(settings.shade, "neon");  // kept as stored; only set_shade checks names
  EXPECT_EQ(settings.games_enabled, false);
  // Unknown keys do not make the file invalid, but the save during loading drops them.
  EXPECT_EQ(stored().find("extra"), std::string::npos);
}

TEST_F(SettingsFile, InvalidFilesStartAFreshRecord) {
  // In order: required keys missing, a byte order mark, null for a required text, a negative
  // count, a fraction where an integer belongs, a repeated key, text after the record, a wrong
  // type, and a record cut short.
  const char* invalid[] = {
      R"({"shade":"sand"})",
      "\xEF\xBB\xBF{\"firstRun\":1,\"launches\":1,\"version\":\"1\"}",
      R"({"firstRun":1,"launches":1,"version":null})",
      R"({"firstRun":1,"launches":-1,"version":"1"})",
      R"({"firstRun":1.0,"launches":1,"version":"1"})",
      R"({"firstRun":1,"launches":1,"version":"1","version":"2"})",
      R"({"firstRun":1,"launches":1,"version":"1"} {})",
      R"({"firstRun":1,"launches":1,"version":"1","gamesEnabled":"yes"})",
      R"({"firstRun":1,"launches":1,"version":"1","shade":)",
  };
  for (const char* text : invalid) {
    // Each round must store its text anew, since the load before it has left a valid record in the
    // file.
    store(text);
    auto settings = load_settings(folder_.path(), "2", kSettingsLoadedAt);
    // The whole struct is compared, so nothing from the invalid file may leak in: launches is 1,
    // and no updated_from appears although some texts hold version "1".
    EXPECT_EQ(settings, (Settings{1741338302, 1, "2", std::nullopt, std::nullopt, std::nullopt, file(), false})) << text;
  }
}

// A file that is there but cannot be read (here: a folder in its place) is
// never replaced by a fresh record, neither at the start nor by a choice.
TEST_F(SettingsFile, AFileThatCannotBeReadIsNeverWrittenOver) {
  std::filesystem::create_directories(file());
  // The file inside shows whether the folder was replaced or emptied along the way.
  std::ofstream(file() / "kept") << "shade";
  Settings settings = load_settings(folder_.path(), "2", kSettingsLoadedAt);
  EXPECT_TRUE(settings.unreadable);
  EXPECT_EQ(settings.launches, 1u);
  // The refusal comes from the save, as "berry" is a valid shade.
  EXPECT_FALSE(set_shade(settings, "berry"));
  set_games_enabled(settings, true);
  EXPECT_TRUE(std::filesystem::is_directory(file()));
  EXPECT_TRUE(std::filesystem::exists(file() / "kept"));
}

TEST_F(SettingsFile, ShadeAndGamesChoices) {
  auto settings = load_settings(folder_.path(), "1", kSettingsLoadedAt);
  for (const char* refused : {"Sand", "sand ", "Forest", ""}) {
    EXPECT_EQ(set_shade(settings, refused),
              std::unexpected(std::string("Choose one of the shades: forest, slate, berry, sand.")));
  }
  // Still unset after four refusals, so a refused name leaves the record alone.
  EXPECT_EQ(settings.shade, std::nullopt);
  EXPECT_TRUE(set_shade(settings, "sand"));
  EXPECT_EQ(read_settings(stored())->shade, "sand");

  set_games_enabled(settings, false);
  EXPECT_EQ(read_settings(stored())->games_enabled, false);
  set_games_enabled(settings, true);
  EXPECT_EQ(read_settings(stored())->games_enabled, true);
}

TEST_F(SettingsFile, FailedSavesKeepTheWholeOldFileAndTheCountInMemory) {
  // Puts a complete record with one launch on disk, the state that the failed saves must leave
  // behind.
  load_settings(folder_.path(), "1", kSettingsLoadedAt);
  std::string before = stored();
  // A start whose save is cut short (as on a full disk): the count goes on in memory only.
  int launches = testing::run_with_file_size_limit(64, [&] {
    // The callback can only hand back an int, so the error text and the shade are checked in here
    // and 0 stands for a mismatch.
    auto settings = load_settings(folder_.path(), "1", kSettingsLoadedAt);
    auto refused = set_shade(settings, "slate");
    bool reported = refused.error() == "settings.json: File too large" && settings.shade == "slate";
    return reported ? static_cast<int>(settings.launches) : 0;
  });
  // One launch from the file plus this start gives 2, although the file still says 1.
  EXPECT_EQ(launches, 2);
  EXPECT_EQ(stored(), before);
  // The one entry is settings.json; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1);  // no temporary file

  // A data folder that is a file: the start goes on all the same.
  ASSERT_TRUE(write_file_atomically(folder_ / "plain", "x"));
  // No file can exist below a plain file, so the record is a fresh one with a single launch, and
  // saving it later still reports an error.
  auto settings = load_settings(folder_ / "plain", "1", kSettingsLoadedAt);
  EXPECT_EQ(settings.launches, 1u);
  EXPECT_FALSE(save_settings(settings));
}

}  // namespace
}  // namespace elvast
