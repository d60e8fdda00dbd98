/*
 * Tests packaging, the table of packaged artifacts, registration and the stored-file reads
 * together, on a small build tree made anew for each fixture test. Most tests package the dist
 * folder and carry its artifact id onward, as a runner would. Registration is tried with one
 * broken field at a time before the good request, so the refusals also show that the package
 * survives them.
 */
#include "corvana/releases/delivery/delivery_releases.h"

#include <gtest/gtest.h>

#include "corvana/releases/store/release_test_fixture.h"

namespace fs = std::filesystem;

namespace elvast::corvana {
namespace {

class DeliveryReleasesTest : public testing::ReleaseTest {
 protected:
  // The base SetUp goes first because store_ and commit are used straight after it. The tree holds
  // two files in dist, one in loud and one beside them, so the file count tells which folder was
  // packaged.
  void SetUp() override {
    ReleaseTest::SetUp();
    // DeliveryReleases has no default constructor and needs store_, so it is built in place here.
    // The empty reader goes with registrations that name no data branch.
    releases_.emplace(store_, DataBranchReader{});
    source_ = commit({{"index.html", "<p>one</p>"}});
    write(build() / "dist" / "index.html", "<p>one</p>");
    write(build() / "dist" / "app.js", "run()");
    write(build() / "loud" / "Index.HTML", "<p>loud</p>");
    write(build() / "notes.md", "outside dist");
  }

  fs::path build() const { return folder_.path() / "job"; }
  void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Returns an empty id after recording the failure, since ASSERT macros cannot be used in a
  // function that returns a value.
  std::string package_dist() {
    auto packaged = package_release_folder(*releases_, build(), "dist", "index.html");
    if (!packaged) ADD_FAILURE() << packaged.error().message;
    return packaged ? packaged->first : std::string();
  }

  // A request that is good in every field for the given id; tests spoil a copy of it to reach one
  // refusal.
  ReleaseRegistration registration(const std::string& artifact_id) {
    return ReleaseRegistration{project_, "My App", {}, source_, artifact_id,
                               Json{{"status", "passed"}, {"artifactId", artifact_id},
                                    {"checks", Json::array({Json{{"name", "elvast/checks/smoke.js"}, {"passed", true}}})}},
                               std::nullopt};
  }

  std::optional<DeliveryReleases> releases_;
  std::string source_;
};

TEST_F(DeliveryReleasesTest, PackagingPicksTheOutputFolderAndNeedsAnHtmlEntry) {
  const auto whole = package_release_folder(*releases_, build(), ".", "dist/index.html");
  ASSERT_TRUE(whole) << whole.error().message;
  // dist/index.html, dist/app.js, loud/Index.HTML and notes.md.
  EXPECT_EQ(whole->second.files.size(), 4u);
  // "" and "." both mean the build folder itself, and the same files give the same id.
  EXPECT_EQ(package_release_folder(*releases_, build(), "", "dist/index.html")->first, whole->first);

  const auto loud = package_release_folder(*releases_, build(), "loud", "Index.HTML");
  ASSERT_TRUE(loud) << loud.error().message;
  EXPECT_EQ(loud->second.entry, "Index.HTML");
  EXPECT_EQ(loud->second.files.size(), 1u);
  EXPECT_EQ(releases_->packaged(loud->first), loud->second);

  EXPECT_EQ(failure(package_release_folder(*releases_, build(), "..", "index.html")).message,
            "Use a relative path inside the project.");
  const std::string kEntry = "The web entry must be an HTML file in the packaged output.";
  EXPECT_EQ(failure(package_release_folder(*releases_, build(), "dist", "index.htm")).message, kEntry);
  // This one passes the .html test but fails the manifest lookup, which is exact: the stored name
  // is index.html.
  EXPECT_EQ(failure(package_release_folder(*releases_, build(), "dist", "INDEX.html")).message, kEntry);
}

TEST_F(DeliveryReleasesTest, RegistrationTakesOnlyWhatThisRunnerPackagedAndVerified) {
  EXPECT_EQ(failure(register_verified_release(*releases_, registration(std::string(64, 'a')))).message,
            "Package and verify the exact artifact before registering.");
  const auto id = package_dist();

  const std::string kExact = "Verification must pass for these exact artifact bytes.";
  const std::string kChecks = "Verification checks are missing.";
  struct Case {
    const char* what;
    std::function<void(ReleaseRegistration&)> edit;
    std::string error;
  };
  // Every case reuses the one packaged id. That works because a package is forgotten only after
  // its release is created, so no refusal here spoils the next case or the successful registration
  // below.
  const std::vector<Case> cases = {
      {"capital status", [](ReleaseRegistration& r) { r.verification["status"] = "Passed"; }, kExact},
      {"other artifact", [](ReleaseRegistration& r) { r.verification["artifactId"] = std::string(64, 'b'); }, kExact},
      {"not an object", [](ReleaseRegistration& r) { r.verification = Json::array(); }, kExact},
      {"no checks", [](ReleaseRegistration& r) { r.verification.erase("checks"); }, kChecks},
      {"null checks", [](ReleaseRegistration& r) { r.verification["checks"] = nullptr; }, kChecks},
      {"object checks", [](ReleaseRegistration& r) { r.verification["checks"] = Json::object(); }, kChecks},
      {"quoted true", [](ReleaseRegistration& r) { r.verification["checks"][0]["passed"] = "true"; },
       "Delivery must pass a behavior check for the request before registering a release."},
      {"81 letters", [](ReleaseRegistration& r) { r.name = std::string(81, 'a'); },
       "Name the release in up to 80 characters."},
  };
  for (const auto& c : cases) {
    // A fresh request each time keeps one case's edit out of the next.
    auto asked = registration(id);
    c.edit(asked);
    EXPECT_EQ(failure(register_verified_release(*releases_, asked)).message, c.error) << c.what;
  }

  const auto release = register_verified_release(*releases_, registration(id));
  ASSERT_TRUE(release) << release.error().message;
  EXPECT_EQ((*release)["runtime"]["entry"], "index.html");
  EXPECT_EQ((*release)["artifact"]["id"], id);
  EXPECT_EQ((*release)["verification"]["checks"][0]["name"], "behavior:elvast/checks/smoke.js");
  EXPECT_EQ(read_release_json(store(), project_, (*release)["id"].get<std::string>()), *release);
  // The success above removed the package, so the same request now fails as if it had never been
  // packaged.
  EXPECT_EQ(failure(register_verified_release(*releases_, registration(id))).message,
            "Package and verify the exact artifact before registering.");

  EXPECT_EQ(release_name_taken(store(), project_, "my app"), true);
  // Only letter case is ignored; the trailing space makes this a different name.
  EXPECT_EQ(release_name_taken(store(), project_, "My App "), false);
  EXPECT_EQ(count_releases(store(), project_), 1u);
}

TEST_F(DeliveryReleasesTest, AFullTableIsEmptiedBeforeTheNextPackage) {
  // Fills the table to kMaxPackagedArtifacts, so the next package finds it full.
  for (int i = 0; i < 64; ++i) releases_->remember("old-" + std::to_string(i), PackageManifest{});
  const auto id = package_dist();
  EXPECT_FALSE(releases_->packaged("old-0"));
  // The newest old entry is gone as well as the first, which shows that the whole table is cleared
  // rather than its oldest entry dropped.
  EXPECT_FALSE(releases_->packaged("old-63"));
  EXPECT_TRUE(releases_->packaged(id));
}

TEST(CheckFromJson, BehaviourFilesAreNamedAsBehaviourChecks) {
  EXPECT_EQ(check_from_json(Json{{"name", "elvast/checks/smoke.js"}, {"passed", true}}),
            (Check{"behavior:elvast/checks/smoke.js", true}));
  // The folder prefix is matched with case, so the capital E leaves the name as it is.
  EXPECT_EQ(check_from_json(Json{{"name", "Elvast/checks/smoke.js"}, {"passed", true}}),
            (Check{"Elvast/checks/smoke.js", true}));
  EXPECT_EQ(check_from_json(Json{{"name", "checks/smoke.js"}, {"passed", "true"}}), (Check{"checks/smoke.js", false}));
  // A bad name does not stop `passed` from being read.
  EXPECT_EQ(check_from_json(Json{{"name", 3}, {"passed", true}}), (Check{"", true}));
  EXPECT_EQ(check_from_json(Json("x")), (Check{"", false}));
}

TEST_F(DeliveryReleasesTest, StoredPackagesAreReadAndCheckedFileByFile) {
  EXPECT_EQ(count_releases(store(), project_), 0u);
  const auto id = package_dist();
  const auto package = *releases_->packaged(id);
  EXPECT_TRUE(check_artifact_stored(store(), package));
  EXPECT_EQ(read_artifact_file(store(), package, "app.js"), "run()");
  EXPECT_EQ(failure(read_artifact_file(store(), package, "missing.html")).status, 404);
  auto altered = package;
  // The manifest now claims one byte more than the stored blob has, under an unchanged digest.
  altered.files["index.html"].bytes += 1;
  EXPECT_EQ(failure(check_artifact_stored(store(), altered)).status, 409);
}

}  // namespace
}  // namespace elvast::corvana
