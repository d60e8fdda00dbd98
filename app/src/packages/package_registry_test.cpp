/*
 * Checks the name rules, the stored state, the package listing and the reading of a package's data
 * against real folders in a temporary data folder. The fixture opens a registry before each of its
 * tests. A test then either puts a state file on disk and reopens, to see how it is read, or edits
 * the state in memory through `with_state` and looks at the result through a snapshot, a listing
 * or a data read. Packages are placed directly as folders with a manifest, so no install code runs
 * here.
 */
#include "packages/package_registry.h"

#include <gtest/gtest.h>

#include "packages/package_list.h"
#include "packages/package_names.h"
#include "packages/package_test_support.h"

namespace elvast::packages {
namespace {

using testing::PackageSource;
using testing::read_file;
using testing::RegistryTest;
using testing::write_file;

// Ids become folder names, so the length limit is tested on both sides: the last accepted id has
// 40 characters, the last refused one 41.
TEST(PackageNames, PlainIdsVersionsAndSafePaths) {
  for (std::string_view id : {"chat", "a", "feed-templates", "x0-9", "abcdefghijklmnopqrstuvwxyz0123456789abcd"}) {
    EXPECT_TRUE(is_plain_package_id(id)) << id;
  }
  for (std::string_view id : {"", "Chat", "a_b", "a.b", "é", "a b", "abcdefghijklmnopqrstuvwxyz0123456789abcde"}) {
    EXPECT_FALSE(is_plain_package_id(id)) << id;
  }
  // Dots and capitals are fine in a version, and even "..." passes. Only "." and ".." are refused
  // among the all-dot names here, since as folder names they would mean the package's own folder
  // or its parent.
  for (std::string_view version : {"0.1.0", "1.0.0-Beta", "bundled", "..."}) EXPECT_TRUE(is_plain_package_version(version)) << version;
  for (std::string_view version : {"", ".", "..", "1.0_1", "1.0+2", "1/0", "1 0"}) {
    EXPECT_FALSE(is_plain_package_version(version)) << version;
  }
  // Two dots are refused only as a whole path segment, as in "a/../b"; "..x" and "x.." are
  // ordinary file names.
  for (std::string_view path : {"app.js", "img/logo.png", "a/b/c_d-e.F", "..x", "x.."}) EXPECT_TRUE(is_safe_package_path(path)) << path;
  // One character over the longest accepted path of 120. It is a named string because the list
  // below holds views, which would dangle if they pointed into a temporary.
  const std::string long_path(121, 'a');
  for (std::string_view path : {std::string_view(""), std::string_view("/app.js"), std::string_view("a//b"),
                                std::string_view("a/"), std::string_view("./a"), std::string_view("a/../b"),
                                std::string_view("a\\b"), std::string_view("a b"), std::string_view("c:/x"),
                                std::string_view("%20"), std::string_view(long_path)}) {
    EXPECT_FALSE(is_safe_package_path(path)) << path;
  }
  EXPECT_TRUE(is_safe_package_path(std::string(120, 'a')));
}

TEST_F(RegistryTest, OpeningCreatesTheFolderWithAnEmptyStateAndNoFile) {
  EXPECT_TRUE(std::filesystem::is_directory(root()));
  EXPECT_FALSE(std::filesystem::exists(root() / "state.json"));
  EXPECT_EQ(state(), PackageRegistryState{});
}

TEST_F(RegistryTest, StateFileIsReadTolerantly) {
  struct Case {
    std::string text;
    PackageRegistryState expected;
  };
  // Expected values are in the order active, known good, failed. A part of the wrong type becomes
  // empty without spoiling the others, and inside "active" only the bad entry goes: "memory": 3 is
  // dropped while "chat" stays. Elements of a "failed" array are kept as they are, even a bare 1.
  const Case cases[] = {
      {"[]", {}},
      {"not json", {}},
      {R"({"active": {"chat": "0.2.0", "memory": 3}, "knownGood": [], "other": 1})", {{{"chat", "0.2.0"}}, {}, {}}},
      {R"({"failed": 7})", {}},
      {R"({"failed": {"id": "chat"}})", {}},
      {R"({"failed": [1, {"id": "chat", "odd": true}], "knownGood": {"chat": "0.1.5"}})",
       {{}, {{"chat", "0.1.5"}}, {Json(1), Json{{"id", "chat"}, {"odd", true}}}}},
  };
  for (const auto& c : cases) {
    // The file must be in place before reopening, because the state is taken from it when the
    // registry opens.
    write_file(root() / "state.json", c.text);
    reopen();
    EXPECT_EQ(state(), c.expected) << c.text;
  }
}

TEST_F(RegistryTest, StateIsWrittenPrettyInByteOrderAndDropsWhatWasNotRead) {
  write_file(root() / "state.json", R"({"active": {"memory": 3}, "extra": true, "failed": [1]})");
  reopen();
  registry_->with_state([](PackageRegistryState& state) {
    state.active["zeta"] = "1.0.0";
    state.active["alpha"] = "2.0.0";
    // The keys are given out of order on purpose: the expected text has them sorted, while the
    // array keeps its own order, with the 1 read from the file first.
    state.failed.push_back(Json{{"version", "1"}, {"id", "a"}, {"reason", "r"}, {"at", "t"}});
  });
  ASSERT_TRUE(write_package_state(root(), state()));
  EXPECT_EQ(read_file(root() / "state.json"),
            "{\n  \"active\": {\n    \"alpha\": \"2.0.0\",\n    \"zeta\": \"1.0.0\"\n  },\n  \"failed\": [\n    1,\n"
            "    {\n      \"at\": \"t\",\n      \"id\": \"a\",\n      \"reason\": \"r\",\n      \"version\": \"1\"\n    }\n"
            "  ],\n  \"knownGood\": {}\n}");
}

TEST_F(RegistryTest, WriteFailureIsTheFileError) {
  // A folder where the file belongs: the new file cannot take its place.
  std::filesystem::create_directories(root() / "state.json" / "inside");
  PackageRegistryState changed;
  changed.active["chat"] = "0.2.0";
  auto written = write_package_state(root(), changed);
  ASSERT_FALSE(written);
  // Only the start of the message is compared below, as the text in the parentheses depends on the
  // system's error.
  EXPECT_EQ(written.error().status, 503);
  EXPECT_TRUE(written.error().message.starts_with("Memory on this computer could not reach its files (")) << written.error().message;
  EXPECT_TRUE(std::filesystem::is_directory(root() / "state.json" / "inside"));
}

TEST_F(RegistryTest, ActiveVersionIsTheEntryElseTheBuiltInElseEmpty) {
  PackageRegistryState state;
  state.active["chat"] = "0.2.0";
  EXPECT_EQ(active_version(state, "chat"), "0.2.0");
  // No entry for this id in the state, so the built-in version answers; "Chat" below matches
  // neither, as ids are compared with their case.
  EXPECT_EQ(active_version(state, "memory"), "0.3.0");
  EXPECT_EQ(active_version(state, "feed-templates"), "bundled");
  EXPECT_EQ(active_version(state, "Chat"), "");
  EXPECT_EQ(active_version(state, "unknown"), "");
}

TEST_F(RegistryTest, EmptyStateListsTheSevenBuiltInPackages) {
  const Json list = list_packages(*registry_);
  EXPECT_EQ(list.at("hostApi"), 1);
  const Json& packages = list.at("packages");
  // Stops the test here on a mismatch, since the loop below indexes the array once per built-in
  // package and relies on both having the same order.
  ASSERT_EQ(packages.size(), 7u);
  std::size_t index = 0;
  for (const auto& builtin : kBuiltinPackages) {
    const Json& summary = packages[index++];
    EXPECT_EQ(summary, (Json{{"id", builtin.id},
                             {"bundled", builtin.version},
                             {"active", builtin.version},
                             {"installed", Json::array()},
                             {"knownGood", nullptr},
                             {"failed", Json::array()}}));
  }
}

TEST_F(RegistryTest, ListingShowsPlainFoldersAndInstalledVersionsInByteOrder) {
  // Of these four, only "notes" is listed: the first two names are not plain ids and "plainfile"
  // is not a folder.
  std::filesystem::create_directories(root() / "Upper");
  std::filesystem::create_directories(root() / ".notes-1.0.0-installing");
  write_file(root() / "plainfile", "x");
  std::filesystem::create_directories(root() / "notes");
  place({"chat", "0.9.0"});
  // Byte order is not version order: '1' sorts before '8' and '9', so 0.10.0 comes first in the
  // listing, then 0.8.0 and 0.9.0.
  place({"chat", "0.10.0", {{"a.js", "a"}, {"b.js", "b"}}, {{"kind", "app"}}});
  std::filesystem::create_directories(root() / "chat" / "1.0.0");  // no package.json
  // A manifest that cannot be parsed still counts as an installed version, shown with nulls and 0
  // files, whereas 1.0.0 without any manifest is left out.
  write_file(root() / "chat" / "0.8.0" / "package.json", "{not json");
  registry_->with_state([](PackageRegistryState& state) {
    state.active["chat"] = "0.10.0";
    state.known_good["chat"] = "0.9.0";
    // Only the first record carries chat's id, so it alone may appear in chat's "failed" list.
    state.failed = {Json{{"id", "chat"}, {"version", "0.9.0"}}, Json{{"id", "memory"}}, Json("odd")};
  });

  const Json packages = list_packages(*registry_).at("packages");
  // The seven built-in packages come first, whether installed or not, and "notes" follows at index
  // 7.
  ASSERT_EQ(packages.size(), 8u);
  EXPECT_EQ(packages[7], (Json{{"id", "notes"}, {"bundled", nullptr}, {"active", ""}, {"installed", Json::array()},
                               {"knownGood", nullptr}, {"failed", Json::array()}}));
  const Json& chat = packages[1];
  EXPECT_EQ(chat.at("active"), "0.10.0");
  EXPECT_EQ(chat.at("knownGood"), "0.9.0");
  EXPECT_EQ(chat.at("failed"), Json::array({Json{{"id", "chat"}, {"version", "0.9.0"}}}));
  const Json& installed = chat.at("installed");
  ASSERT_EQ(installed.size(), 3u);
  EXPECT_EQ(installed[0], (Json{{"version", "0.10.0"}, {"name", "Package chat"}, {"kind", "app"}, {"hostApi", 1},
                                {"files", 2}, {"active", true}}));
  EXPECT_EQ(installed[1], (Json{{"version", "0.8.0"}, {"name", nullptr}, {"kind", nullptr}, {"hostApi", nullptr},
                                {"files", 0}, {"active", false}}));
  EXPECT_EQ(installed[2].at("version"), "0.9.0");
  EXPECT_EQ(installed[2].at("active"), false);
}

TEST_F(RegistryTest, DataFileOfTheActiveInstalledVersionOnly) {
  EXPECT_EQ(read_active_package_json(*registry_, "feed-templates", "templates.json"), std::nullopt);
  place({"feed-templates", "2.0.0", {{"templates.json", R"({"version": "2.0.0"})"}}});
  place({"feed-templates", "2.1.0", {{"templates.json", "{broken"}}});
  // Placing versions on disk does not activate them: without a state entry the active version is
  // still "bundled".
  EXPECT_EQ(read_active_package_json(*registry_, "feed-templates", "templates.json"), std::nullopt);
  registry_->with_state([](PackageRegistryState& state) { state.active["feed-templates"] = "2.0.0"; });
  EXPECT_EQ(read_active_package_json(*registry_, "feed-templates", "templates.json"), (Json{{"version", "2.0.0"}}));
  // This version is active and has the file, but its text is not JSON, which gives nothing rather
  // than an error.
  registry_->with_state([](PackageRegistryState& state) { state.active["feed-templates"] = "2.1.0"; });
  EXPECT_EQ(read_active_package_json(*registry_, "feed-templates", "templates.json"), std::nullopt);
  // The state can hold text that is no plain version; such an entry yields no data.
  registry_->with_state([](PackageRegistryState& state) { state.active["feed-templates"] = "../.."; });
  EXPECT_EQ(read_active_package_json(*registry_, "feed-templates", "templates.json"), std::nullopt);
}

TEST(PublishedRegistry, OnlyTheFirstPublicationTakesEffect) {
  TempFolder data;
  auto first = open_packages(data.path());
  auto second = open_packages(data.path());
  ASSERT_TRUE(first && second);
  // Publication lasts for the whole process, so this test needs to be the first in its process to
  // publish a registry.
  set_package_registry(*first);
  set_package_registry(*second);
  // Compares which registry object is published, not its contents, as both were opened on the same
  // folder.
  EXPECT_EQ(published_package_registry(), *first);
}

}  // namespace
}  // namespace elvast::packages
