/*
 * Exercises host grants against a store and real folders under the fixture's data directory, from
 * adding and updating through lookup and opening to removal. Since stored folders are canonical,
 * expected paths are built from canonical ones too. Refusals are compared by status and message
 * where the text matters, and followed by a check that nothing was written or opened.
 */
#include "devices/store/host_grants.h"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devices/store/test_devices.h"
#include "platform/environment_override.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

class HostGrantsTest : public testing::DevicesStoreTest {
 protected:
  // The base is made canonical because a temporary directory may itself be reached through a link,
  // and the text would then differ from the stored folder. Nested names such as "outer/inner"
  // create their parents as well.
  fs::path make_folder(std::string_view name) {
    const fs::path folder = fs::canonical(data_.path()) / name;
    fs::create_directories(folder);
    return folder;
  }
  std::expected<Json, ApiError> add(Json body) { return add_host_grant(store(), body); }
};

// Adds one folder twice, by its own path and through a symbolic link, and expects one row.
TEST_F(HostGrantsTest, GrantsACanonicalFolderAndUpdatesItUnderAnyFormOfItsPath) {
  const fs::path work = make_folder("work");
  fs::create_directory_symlink(work, data_ / "link");
  // Spaces and a tab around the path check trimming; "GIT" checks that keys are lowered to the
  // form the program list uses.
  auto first = add(Json{{"folder", "  " + work.string() + "\t"}, {"programs", {"GIT", "npm", "git"}}, {"apps", true}});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["folder"], work.string());
  EXPECT_EQ((*first)["name"], "work");
  EXPECT_EQ((*first)["programs"], (Json{"git", "npm", "git"}));
  EXPECT_EQ((*first)["apps"], true);
  EXPECT_EQ((*first)["files"], true);
  EXPECT_EQ((*first)["note"], "");
  EXPECT_EQ((*first)["present"], true);
  // 22 is the 6 characters of "grant_" plus 16 from the uuid.
  EXPECT_EQ((*first)["id"].get<std::string>().size(), 22u);

  // The path "link/." resolves to the same folder, so this is an update. It leaves apps out, which
  // was true before, and expects false: an update replaces the fields and does not merge them.
  auto second = add(Json{{"folder", (data_ / "link/.").string()}, {"programs", Json::array()}, {"files", false},
                         {"note", " Work from conversations "}});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ((*second)["id"], (*first)["id"]);
  EXPECT_EQ((*second)["createdAt"], (*first)["createdAt"]);
  EXPECT_EQ((*second)["programs"], Json::array());
  EXPECT_EQ((*second)["apps"], false);
  EXPECT_EQ((*second)["files"], false);
  EXPECT_EQ((*second)["note"], "Work from conversations");
  EXPECT_EQ(list_host_grants(store())->size(), 1u);
}

TEST_F(HostGrantsTest, ReadsFlagsAndNotesWithoutFailing) {
  const fs::path work = make_folder("flags");
  struct Case {
    Json apps, files, note;
    bool stored_apps, stored_files;
    std::string stored_note;
  };
  // The first two rows hold values that look like flags but are not JSON booleans, so both
  // defaults stay. Notes of 61 and 60 characters sit on either side of the length limit; too long,
  // blank or containing a tab, a note is stored as empty without failing the add.
  const Case cases[] = {
      {"true", 0, std::string(61, 'n'), false, true, ""},
      {1, "false", "   ", false, true, ""},
      {true, false, "a\tb", true, false, ""},
      {nullptr, nullptr, std::string(60, 'n'), false, true, std::string(60, 'n')},
  };
  // Each case uses the same folder, so it overwrites the row of the one before. The nulls in the
  // last case must therefore bring back the defaults after true and false were stored.
  for (const auto& c : cases) {
    auto grant = add(Json{{"folder", work.string()}, {"apps", c.apps}, {"files", c.files}, {"note", c.note}});
    ASSERT_TRUE(grant) << grant.error().message;
    EXPECT_EQ((*grant)["apps"], c.stored_apps) << c.apps;
    EXPECT_EQ((*grant)["files"], c.stored_files) << c.files;
    EXPECT_EQ((*grant)["note"], c.stored_note) << c.note;
  }
}

TEST_F(HostGrantsTest, AFolderTypedFromTheHomeIsGrantedUnderIt) {
  const fs::path work = make_folder("projects");
  // The lambda limits the changed HOME to the add itself, so the expectations below run outside
  // it.
  const auto grant = [&] {
    const EnvironmentOverride home("HOME", data_.path().string());
    return add(Json{{"folder", " ~/projects "}});
  }();
  ASSERT_TRUE(grant) << grant.error().message;
  EXPECT_EQ((*grant)["folder"], fs::canonical(work).string());
}

TEST_F(HostGrantsTest, RefusesWhatItCannotGrantBeforeWritingAnything) {
  const fs::path work = make_folder("refused");
  std::ofstream(work / "file.txt") << "x";
  const std::string not_here = "That folder is not on this computer, or is the root folder. Choose an existing folder.";
  struct Case {
    Json body;
    ApiError expected;
  };
  // Each body breaks one rule. The path with ".." names a folder that exists and is still refused,
  // and "CODEX" appears in the message in lower case because keys are normalised before they are
  // looked up.
  const Case cases[] = {
      {Json{{"folder", work.string()}, {"extra", 1}}, {400, "Provide only the supported fields."}},
      {Json::array(), {400, "Provide only the supported fields."}},
      {Json::object(), {400, "Name the folder to grant."}},
      {Json{{"folder", "  "}}, {400, "Name the folder to grant."}},
      {Json{{"folder", 5}}, {400, "Name the folder to grant."}},
      {Json{{"folder", "/"}}, {400, not_here}},
      {Json{{"folder", "relative/path"}}, {400, not_here}},
      {Json{{"folder", (work / "../refused").string()}}, {400, not_here}},
      {Json{{"folder", (work / "file.txt").string()}}, {400, not_here}},
      {Json{{"folder", (work / "missing").string()}}, {400, not_here}},
      {Json{{"folder", work.string()}, {"programs", "git"}}, {400, "Programs are a list of keys."}},
      {Json{{"folder", work.string()}, {"programs", {"git", 1}}}, {400, "Programs are named by their key."}},
      {Json{{"folder", work.string()}, {"programs", {"git", "CODEX"}}},
       {400, "\u201c" "codex\u201d is not a program Devices knows. Choose from the list."}},
  };
  for (const auto& c : cases) EXPECT_EQ(add(c.body).error(), c.expected) << c.body;
  // An empty table after the whole run shows that the checks come before the first write.
  EXPECT_TRUE(list_host_grants(store())->empty());
}

TEST_F(HostGrantsTest, KeepsFiftyGrantsButStillUpdatesAGrantedFolder) {
  // Folders g0 to g49 fill the table exactly to the limit.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(add(Json{{"folder", make_folder(fmt::format("g{}", i)).string()}}));
  EXPECT_EQ(add(Json{{"folder", make_folder("g50").string()}}).error(),
            api_error(409, "This computer keeps 50 grants. Remove one before adding another."));
  // g7 already has a row, so the full table does not stop this add.
  auto updated = add(Json{{"folder", (data_ / "g7").string()}, {"programs", {"claude"}}});
  ASSERT_TRUE(updated);
  EXPECT_EQ((*updated)["programs"], Json{"claude"});
}

TEST_F(HostGrantsTest, FindsTheOldestGrantCoveringAFolderAndPassesOverMissingOnes) {
  const fs::path outer = make_folder("outer");
  const fs::path inner = make_folder("outer/inner");
  const fs::path gone = make_folder("gone");
  make_folder("outer-sibling");
  auto gone_grant = add(Json{{"folder", gone.string()}});
  auto inner_grant = add(Json{{"folder", inner.string()}});
  // Moving the clock gives the outer grant a later creation time than the inner one, which fixes
  // which of them is the oldest.
  clock_.advance(std::chrono::milliseconds(5));
  auto outer_grant = add(Json{{"folder", outer.string()}});
  ASSERT_TRUE(gone_grant && inner_grant && outer_grant);
  // The folder goes but its grant stays, leaving a row that the lookups below have to pass over.
  fs::remove(gone);

  // Both grants cover this folder and the older, inner one is chosen. The next line asks for the
  // outer folder, which the inner grant does not cover.
  EXPECT_EQ(grant_for_folder(store(), inner / ".")->id, (*inner_grant)["id"]);
  EXPECT_EQ(grant_for_folder(store(), outer)->id, (*outer_grant)["id"]);
  // "outer-sibling" begins with the text "outer" but is a different folder, so a plain prefix
  // comparison would wrongly match it.
  EXPECT_EQ(grant_for_folder(store(), data_ / "outer-sibling"), std::nullopt);
  EXPECT_EQ(grant_for_folder(store(), gone), std::nullopt);
  EXPECT_EQ(host_grant_json(read_host_grant(store(), (*gone_grant)["id"].get<std::string>()).value())["present"],
            false);

  EXPECT_EQ(resolve_granted_folder(gone, gone).error(), api_error(409, "The granted folder is missing."));
  // The path leads back inside the grant, yet the ".." alone is enough for a refusal.
  EXPECT_EQ(resolve_granted_folder(outer, outer / "inner/../inner").error(),
            api_error(403, "That folder is outside the granted folder."));
  EXPECT_EQ(resolve_granted_folder(outer, outer / "missing").error(), api_error(404, "That folder does not exist."));
  std::ofstream(outer / "file") << "x";
  EXPECT_EQ(resolve_granted_folder(outer, outer / "file").error(), api_error(400, "Choose a folder, not a file."));
}

TEST_F(HostGrantsTest, OpensPathsOnlyInsideAGrantThatAllowsApplications) {
  const fs::path work = make_folder("open");
  std::ofstream(work / "notes.txt") << "x";
  const std::string with_apps = (*add(Json{{"folder", work.string()}, {"apps", true}}))["id"];
  // This grant leaves apps out and so gets the default, which does not allow opening.
  const std::string without = (*add(Json{{"folder", make_folder("closed").string()}}))["id"];

  EXPECT_EQ(open_granted_folder(store(), Json{{"grantId", with_apps}}).value(), (Json{{"opened", work.string()}}));
  EXPECT_EQ(open_granted_folder(store(), Json{{"grantId", with_apps}, {"path", (work / "notes.txt").string()}})
                .value(),
            (Json{{"opened", (work / "notes.txt").string()}}));
  // The host double records the paths it was asked to open, in order.
  EXPECT_EQ(host_->opened, (std::vector<fs::path>{work, work / "notes.txt"}));

  // The "closed" folder has a grant of its own, but only the grant named in the request counts.
  EXPECT_EQ(open_granted_folder(store(), Json{{"grantId", with_apps}, {"path", (data_ / "closed").string()}}).error(),
            api_error(403, "That file is outside the folders opened in this window."));
  EXPECT_EQ(open_granted_folder(store(), Json{{"grantId", with_apps}, {"path", (work / "missing.txt").string()}})
                .error(),
            api_error(404, "That file does not exist."));
  // The 403 comes from the missing permission, before the path is looked at.
  EXPECT_EQ(open_granted_folder(store(), Json{{"grantId", without}, {"path", "/etc"}}).error().status, 403);
  EXPECT_EQ(open_granted_folder(store(), Json{{"grantId", 5}}).error(),
            api_error(404, "That grant is not on this computer."));
  EXPECT_EQ(open_granted_folder(store(), Json{{"grantId", with_apps}, {"other", 1}}).error(),
            api_error(400, "Provide only the supported fields."));
  // Still two entries, so none of the refused requests reached the host.
  EXPECT_EQ(host_->opened.size(), 2u);
}

TEST_F(HostGrantsTest, RemovesAGrantById) {
  const std::string id = (*add(Json{{"folder", make_folder("removed").string()}}))["id"];
  EXPECT_EQ(remove_host_grant(store(), id).value(), (Json{{"removed", id}}));
  // Removing the same id again finds no row, which proves the first call deleted it.
  EXPECT_EQ(remove_host_grant(store(), id).error(), api_error(404, "That grant is not on this computer."));
}

}  // namespace
}  // namespace elvast::devices
