/*
 * Exercises the store and its entries on real files, with a temporary folder for each test.
 * Several store objects are opened over the same file, with the same key or another, to show that
 * what one writes the next can read, or is refused. The entry test goes through a made-up
 * environment instead, which also fixes where the files land.
 */
#include "platform/credential_store.h"

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/temp_folder.h"

namespace elvast {
namespace {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The data file is the same for every key name, so two names give two stores that contend for one
// file under different keys.
CredentialStore store_in(const TempFolder& folder, const std::string& key_name) {
  return CredentialStore(folder / "data" / "credentials.sealed", *Sealer::open(folder / key_name / "seal.key"));
}

TEST(CredentialStore, KeepsSecretsByTargetSealedInAPrivateFile) {
  TempFolder folder;
  auto store = store_in(folder, "key");
  // Not even the data folder exists yet, and that reads as no entry, not as an error.
  EXPECT_EQ(store.read("app/client-session"), std::nullopt);

  ASSERT_TRUE(store.write("app/client-session", R"({"token":"hosted"})"));
  ASSERT_TRUE(store.write("app/fixture-client-session", R"({"token":"fixture"})"));
  ASSERT_TRUE(store.write("app/client-session", R"({"token":"renewed"})"));

  struct stat status {};
  ASSERT_EQ(::stat(store.file().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // The word stands in each secret written above, so finding it would mean the file holds plain
  // text.
  EXPECT_EQ(file_text(store.file()).find("token"), std::string::npos);

  auto reopened = store_in(folder, "key");
  EXPECT_EQ(reopened.read("app/client-session"), R"({"token":"renewed"})");
  EXPECT_EQ(reopened.read("app/fixture-client-session"), R"({"token":"fixture"})");

  ASSERT_TRUE(reopened.remove("app/client-session"));
  // The second removal finds nothing to erase and still succeeds.
  ASSERT_TRUE(reopened.remove("app/client-session"));
  // The first object sees what the other removed, because each read opens the file again.
  EXPECT_EQ(store.read("app/client-session"), std::nullopt);
  EXPECT_EQ(store.read("app/fixture-client-session"), R"({"token":"fixture"})");
  // The byte 0xff occurs in no UTF-8 text; the next line is refused for its empty name.
  EXPECT_FALSE(store.write("app/x", "\xff"));
  EXPECT_FALSE(store.write("", "secret"));
}

TEST(CredentialStore, StoreOfAnotherKeyDoesNotOpenAndIsKeptAsideOnWrite) {
  TempFolder folder;
  ASSERT_TRUE(store_in(folder, "theirs").write("app/client-session", "theirs"));
  auto mine = store_in(folder, "mine");

  auto read = mine.read("app/client-session");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "The credential store " + mine.file().string() +
                              " cannot be opened: These bytes were sealed for another user or computer and cannot be "
                              "opened here.");
  // Removing from an unreadable store changes nothing.
  ASSERT_TRUE(mine.remove("app/client-session"));
  EXPECT_FALSE(mine.read("app/client-session"));

  ASSERT_TRUE(mine.write("app/client-session", "mine"));
  EXPECT_EQ(mine.read("app/client-session"), "mine");
  int kept_aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(mine.file().parent_path())) {
    if (entry.path().filename().string().starts_with("credentials.sealed.damaged-")) {
      ++kept_aside;
      // Still whole for whoever holds the other key.
      CredentialStore theirs(entry.path(), *Sealer::open(folder / "theirs" / "seal.key"));
      EXPECT_EQ(theirs.read("app/client-session"), "theirs");
    }
  }
  // Exactly one, so the failed reads and the removal before the write moved nothing aside.
  EXPECT_EQ(kept_aside, 1);
}

TEST(CredentialEntry, NamedByServiceAndUserInTheUserStore) {
  TempFolder folder;
  // Every other variable reads as unset, and the two answered here keep the test out of the real
  // user's folders.
  auto environment = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_DATA_HOME") return (folder / "data").string();
    if (name == "XDG_CONFIG_HOME") return (folder / "config").string();
    return std::nullopt;
  };
  auto hosted = open_credential_entry("app.id", "client-session", environment);
  auto fixture = open_credential_entry("app.id", "fixture-client-session", environment);
  ASSERT_TRUE(hosted && fixture) << (hosted ? fixture.error() : hosted.error());
  EXPECT_EQ(hosted->get_text(), std::nullopt);
  ASSERT_TRUE(hosted->set_text("signed-in"));
  EXPECT_EQ(hosted->get_text(), "signed-in");
  // Both entries share one file, yet writing one leaves the other missing, since their targets
  // differ.
  EXPECT_EQ(fixture->get_text(), std::nullopt);
  ASSERT_TRUE(hosted->delete_entry());
  EXPECT_EQ(hosted->get_text(), std::nullopt);
  // Deleting the last entry leaves a sealed store with no entries, not a missing file. The key
  // lies under the configuration folder, apart from the data it seals.
  EXPECT_TRUE(std::filesystem::exists(folder / "data" / "app.id" / "credentials.sealed"));
  EXPECT_TRUE(std::filesystem::exists(folder / "config" / "app.id" / "seal.key"));
}

}  // namespace
}  // namespace elvast
