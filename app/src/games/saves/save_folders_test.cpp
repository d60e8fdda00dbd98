/*
 * Checks which account ids are accepted, who receives the shared save, and that the room can be
 * locked once at a time. Each test works on real files in its own temporary folder, and sets up
 * the state an earlier run might have left before it calls the public functions.
 */
#include "games/saves/save_folders.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json_file.h"
#include "core/temp_folder.h"
#include "core/test_support.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

using elvast::testing::write_test_file;

// The marker keeps a missing file distinct from an empty one in a failed comparison.
std::string contents(const fs::path& path) { return read_file_bytes(path).value_or("<missing>"); }

class SaveFoldersTest : public ::testing::Test {
 protected:
  fs::path shared_save() const { return folders_.saves / "room" / "save.json"; }
  fs::path account_save(std::string_view id) const { return folders_.saves / "accounts" / std::string(id) / "room" / "save.json"; }

  TempFolder data_;
  // Declared after `data_` because members are initialised in order and this one needs its path.
  SaveFolders folders_ = new_save_folders(data_.path(), "room");
};

TEST_F(SaveFoldersTest, AcceptsOnlyPlainAccountIds) {
  for (std::string id : {std::string(64, 'a'), std::string("a-_"), std::string("Z9")}) {
    EXPECT_TRUE(account_save_folder(folders_, id)) << id;
  }
  // The refused ids are one character too long, empty, wrongly started, or hold a character
  // outside the accepted set, including a UTF-8 letter and a path that climbs up.
  for (std::string id : {std::string(65, 'a'), std::string(), std::string("-a"), std::string("_a"), std::string("a.b"),
                         std::string("a b"), std::string("caf\xc3\xa9"), std::string("../x")}) {
    auto folder = account_save_folder(folders_, id);
    ASSERT_FALSE(folder) << id;
    EXPECT_EQ(folder.error(), "Elvast sent an account id this app does not accept.");
  }
  EXPECT_EQ(account_save_folder(folders_, "acct").value(), folders_.saves / "accounts" / "acct" / "room");
}

TEST_F(SaveFoldersTest, WithoutASharedSaveNothingIsWritten) {
  ASSERT_TRUE(account_save_folder(folders_, "one"));
  // Not even the adoption lock is made, since it would lie in this folder.
  EXPECT_FALSE(fs::exists(folders_.saves));
  EXPECT_EQ(read_account_save(folders_, "one"), std::nullopt);
}

TEST_F(SaveFoldersTest, TheFirstAccountAdoptsTheSharedSaveOnce) {
  write_test_file(shared_save(), R"({"position":[1,2,3]})");
  // Reading is enough to trigger the adoption, because the read asks for the account's folder
  // first.
  EXPECT_EQ(read_account_save(folders_, "first"), Json::parse(R"({"position":[1,2,3]})"));
  EXPECT_EQ(contents(folders_.saves / "adopted.json"), "{\n  \"account\": \"first\",\n  \"game\": \"room\"\n}");
  // The second account still gets its folder path; it just finds no save there.
  ASSERT_TRUE(account_save_folder(folders_, "second"));
  EXPECT_FALSE(fs::exists(account_save("second")));
  // The shared save stays where it was.
  EXPECT_EQ(contents(shared_save()), R"({"position":[1,2,3]})");
}

TEST_F(SaveFoldersTest, AnAccountsOwnSaveIsNeverOverwritten) {
  write_test_file(shared_save(), R"({"position":[1,2,3]})");
  write_test_file(account_save("mine"), R"({"position":[9,9,9]})");
  ASSERT_TRUE(account_save_folder(folders_, "mine"));
  EXPECT_EQ(contents(account_save("mine")), R"({"position":[9,9,9]})");
  // The record names this account although nothing was copied, so the shared save does not go to a
  // later one.
  EXPECT_EQ(read_json_file(folders_.saves / "adopted.json")->at("account"), "mine");
}

TEST_F(SaveFoldersTest, AnInterruptedCopyIsRepeatedForTheSameAccount) {
  write_test_file(shared_save(), R"({"position":[4,5,6]})");
  write_test_file(folders_.saves / "adopted.json", R"({"account":"again","game":"room"})");
  // This is the state after a crash in mid-copy: the owner is recorded, and the half-written file
  // has not been renamed yet.
  write_test_file(account_save("again").parent_path() / "adopting.json", "{half");
  ASSERT_TRUE(account_save_folder(folders_, "again"));
  EXPECT_EQ(contents(account_save("again")), R"({"position":[4,5,6]})");
  EXPECT_FALSE(fs::exists(account_save("again").parent_path() / "adopting.json"));
}

TEST_F(SaveFoldersTest, AnUnreadableRecordBlocksAdoptionForEveryone) {
  write_test_file(shared_save(), R"({"position":[1,2,3]})");
  // The second record is valid JSON, but its account is a number and so names nobody. Either way
  // the save stays put, as its owner cannot be known.
  for (const char* record : {"{not json", R"({"account":7,"game":"room"})"}) {
    write_test_file(folders_.saves / "adopted.json", record);
    ASSERT_TRUE(account_save_folder(folders_, "anyone"));
    EXPECT_FALSE(fs::exists(account_save("anyone"))) << record;
  }
}

TEST_F(SaveFoldersTest, OneRoomAtATime) {
  auto first = lock_room(folders_);
  ASSERT_TRUE(first) << first.error();
  // The second attempt comes from the same process, so the lock must also hold between two handles
  // of one program.
  auto second = lock_room(folders_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "The room is already open.");
  { auto released = std::move(*first); }
  // The handle moved into the inner block is destroyed at its closing brace, which frees the room
  // again.
  EXPECT_TRUE(lock_room(folders_));
}

}  // namespace
}  // namespace elvast
