/*
 * Runs the lifecycle calls on a registry in a temporary data folder and compares their answers,
 * the files on disk and the registry's state. The install tests cover the copy, six threads racing
 * for one version, and refusals before and after the move. The others follow the active and
 * known-good entries through activation, rollback and failure reports, and the last test checks
 * the cleaning of failure reasons on its own.
 */
#include "packages/package_lifecycle.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "packages/package_list.h"
#include "packages/package_test_support.h"

namespace elvast::packages {
namespace {

using testing::PackageSource;
using testing::read_file;
using testing::RegistryTest;
using testing::write_file;

class LifecycleTest : public RegistryTest {
 protected:
  // Writes the source folder under the test's data folder and installs it.
  std::expected<Json, ApiError> install(const PackageSource& source) {
    // The folder name holds id and version, so the sources of two versions do not mix, while
    // installing a version again reuses its folder.
    const auto folder = data_.path() / "sources" / (source.id + "-" + source.version);
    source.write_to(folder);
    return install_package(*registry_, folder.string());
  }

  std::string active(std::string_view id) { return active_version(state(), id); }
  std::optional<std::string> known_good(const std::string& id) {
    auto s = state();
    auto found = s.known_good.find(id);
    return found == s.known_good.end() ? std::nullopt : std::optional(found->second);
  }
};

TEST_F(LifecycleTest, InstallCopiesTheListedFilesAndLeavesTheStateAlone) {
  PackageSource source{"notes", "1.0.0", {{"app.js", "1"}, {"css/style.css", "a{}"}}};
  source.write_to(data_.path() / "src");
  // The file is written after the source, so it lies in the folder without being listed in the
  // manifest.
  testing::write_file(data_.path() / "src" / "unlisted.txt", "not copied");
  auto installed = install_package(*registry_, (data_.path() / "src").string());
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(*installed, (Json{{"id", "notes"}, {"installed", true}, {"name", "Package notes"}, {"version", "1.0.0"}}));
  EXPECT_EQ(read_file(root() / "notes" / "1.0.0" / "css" / "style.css"), "a{}");
  EXPECT_FALSE(std::filesystem::exists(root() / "notes" / "1.0.0" / "unlisted.txt"));
  EXPECT_FALSE(std::filesystem::exists(root() / ".notes-1.0.0-installing"));
  // An install touches neither the state in memory nor the file: state.json is not even created
  // until something is activated, rolled back or reported.
  EXPECT_EQ(state(), PackageRegistryState{});
  EXPECT_FALSE(std::filesystem::exists(root() / "state.json"));
}

TEST_F(LifecycleTest, ConcurrentInstallsOfOneVersionInstallItOnceWhole) {
  std::map<std::string, std::string> files;
  // 150 files stay under the limit of 200 and give the threads time to overlap. The letter changes
  // from file to file, so swapped contents would show.
  for (int i = 0; i < 150; ++i) files["f" + std::to_string(i) + ".js"] = std::string(4096, static_cast<char>('a' + i % 26));
  const PackageSource source{"notes", "2.0.0", files};
  source.write_to(data_.path() / "src");
  // The starting value has status 0, so a thread that stored nothing would fail the comparison
  // with the 409 below. The vector has its full size before the threads start, and each thread
  // writes only its own element.
  std::vector<std::expected<Json, ApiError>> results(6, std::unexpected(api_error(0, "not run")));
  std::vector<std::thread> installs;
  for (auto& result : results) {
    installs.emplace_back([&] { result = install_package(*registry_, (data_.path() / "src").string()); });
  }
  for (auto& install : installs) install.join();
  int installed = 0;
  for (const auto& result : results) {
    if (result) {
      ++installed;
    } else {
      EXPECT_EQ(result.error(), api_error(409, "That package version is already installed; versions are immutable."));
    }
  }
  EXPECT_EQ(installed, 1);
  // Comparing each file in full shows that no later install emptied or mixed the folder while the
  // first was copying.
  for (const auto& [path, text] : files) EXPECT_EQ(read_file(root() / "notes" / "2.0.0" / path), text) << path;
  EXPECT_FALSE(std::filesystem::exists(root() / ".notes-2.0.0-installing"));
}

TEST_F(LifecycleTest, InstallRefusals) {
  // Puts status and message into one string, so a single comparison covers both and an unexpected
  // success reads as ok.
  auto refusal = [](const std::expected<Json, ApiError>& result) {
    return result ? std::string("ok") : std::to_string(result.error().status) + " " + result.error().message;
  };
  // A folder that does not exist gets the same refusal as one without a package.json, since the
  // check only asks for a regular file.
  EXPECT_EQ(refusal(install_package(*registry_, (data_.path() / "nowhere").string())), "400 That folder has no package.json.");
  write_file(data_.path() / "broken" / "package.json", "{");
  EXPECT_EQ(refusal(install_package(*registry_, (data_.path() / "broken").string())), "400 The package manifest is not valid JSON.");

  PackageSource bad_id{"Notes", "1.0.0"};
  EXPECT_EQ(refusal(install(bad_id)), "400 The package manifest needs a plain id.");
  PackageSource bad_version{"notes", "1.0_0"};
  EXPECT_EQ(refusal(install(bad_version)), "400 The package manifest needs a plain version.");
  // The id and version are well formed here, so the refusal comes from the comparison with the
  // built-in version. That version need not be a number, as bundled shows.
  EXPECT_EQ(refusal(install({"memory", "0.3.0"})), "409 That version is the one bundled with Elvast.");
  EXPECT_EQ(refusal(install({"feed-templates", "bundled"})), "409 That version is the one bundled with Elvast.");

  // The extra members replace the file list the source would otherwise write, which lets the next
  // cases name files that do not exist or are not allowed.
  PackageSource no_files{"notes", "1.0.1"};
  no_files.extra = {{"files", "none"}};
  EXPECT_EQ(refusal(install(no_files)), "400 The package manifest lists no files.");
  PackageSource bad_path{"notes", "1.0.2"};
  bad_path.extra = {{"files", {{"../escape.js", "x"}}}};
  EXPECT_EQ(refusal(install(bad_path)), "400 The package file name “../escape.js” is not allowed.");
  // The copy stops at the absent file, so its digest x is never compared. By then package.json is
  // already in staging, which is why the clean-up is checked below.
  PackageSource missing{"notes", "1.0.3"};
  missing.extra = {{"files", {{"gone.js", "x"}}}};
  EXPECT_EQ(refusal(install(missing)), "400 The package file “gone.js” is missing.");
  EXPECT_FALSE(std::filesystem::exists(root() / ".notes-1.0.3-installing"));
  EXPECT_FALSE(std::filesystem::exists(root() / "notes" / "1.0.3"));
}

TEST_F(LifecycleTest, VersionsAreImmutable) {
  PackageSource source{"notes", "1.0.0", {{"app.js", "first"}}};
  ASSERT_TRUE(install(source));
  // The source changes but the version does not, so the second install must be refused and the
  // first text must survive.
  source.files["app.js"] = "second";
  auto again = install(source);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), api_error(409, "That package version is already installed; versions are immutable."));
  EXPECT_EQ(read_file(root() / "notes" / "1.0.0" / "app.js"), "first");
}

TEST_F(LifecycleTest, InstallRemovesAVersionThatValidationRefuses) {
  // These three pass the checks made before the move and are copied and moved into place first.
  // Their 409 comes from the validation, unlike the 400 of the earlier refusals, so the version
  // folder has to be removed again.
  PackageSource empty{"notes", "1.0.0", {}};
  EXPECT_EQ(install(empty).error(), api_error(409, "A package lists 1 to 200 files."));
  // 9 MiB is over the limit of 8 MiB for one file.
  PackageSource big{"notes", "1.0.1", {{"big.bin", std::string(9 * 1024 * 1024, 'x')}}};
  EXPECT_EQ(install(big).error(), api_error(409, "The package file “big.bin” is larger than 8 MiB."));
  // No version of chat has been activated, so its built-in 0.1.0 counts as the active one and does
  // not meet the exact 0.2.0.
  PackageSource needs{"notes", "1.0.2"};
  needs.extra = {{"dependencies", {{"chat", "0.2.0"}}}};
  EXPECT_EQ(install(needs).error(), api_error(409, "This package needs chat 0.2.0; chat 0.1.0 is active."));
  for (auto version : {"1.0.0", "1.0.1", "1.0.2"}) EXPECT_FALSE(std::filesystem::exists(root() / "notes" / version)) << version;
}

TEST_F(LifecycleTest, ActivateThenRollBackTwice) {
  ASSERT_TRUE(install({"notes", "1.0.0"}));
  ASSERT_TRUE(install({"notes", "1.1.0"}));
  EXPECT_EQ(*activate_package(*registry_, "notes", "1.0.0"),
            (Json{{"active", true}, {"id", "notes"}, {"name", "Package notes"}, {"version", "1.0.0"}}));
  // Nothing was active before, so there is no version to fall back to yet.
  EXPECT_EQ(known_good("notes"), std::nullopt);
  ASSERT_TRUE(activate_package(*registry_, "notes", "1.1.0"));
  EXPECT_EQ(known_good("notes"), "1.0.0");
  ASSERT_TRUE(activate_package(*registry_, "notes", "1.1.0"));  // the same again keeps the known-good one
  EXPECT_EQ(known_good("notes"), "1.0.0");

  EXPECT_EQ(*rollback_package(*registry_, "notes"), (Json{{"active", true}, {"id", "notes"}, {"version", "1.0.0"}}));
  EXPECT_EQ(known_good("notes"), std::nullopt);
  // The first rollback used up the known-good entry and notes has no built-in version, so the
  // second leaves the package without an active version.
  EXPECT_EQ(*rollback_package(*registry_, "notes"), (Json{{"active", true}, {"id", "notes"}, {"version", ""}}));
  EXPECT_EQ(state().active.count("notes"), 0u);

  // The file follows every change.
  reopen();
  EXPECT_EQ(state().active.count("notes"), 0u);
  // The capital letter makes the id not plain, so the call is refused before it reaches the state.
  EXPECT_EQ(rollback_package(*registry_, "No").error(), api_error(400, "Name the package plainly."));
}

TEST_F(LifecycleTest, RollbackOfABuiltInPackageReturnsToItsBuiltInVersion) {
  ASSERT_TRUE(install({"chat", "0.2.0"}));
  // The built-in 0.1.0 had no entry in active, so this activation records no known-good version;
  // the rollback below reaches 0.1.0 by dropping the entry.
  ASSERT_TRUE(activate_package(*registry_, "chat", "0.2.0"));
  EXPECT_EQ(rollback_package(*registry_, "chat")->at("version"), "0.1.0");
}

TEST_F(LifecycleTest, RollbackChecksTheKnownGoodVersionAgainstTheHeldState) {
  PackageSource base{"notes", "1.0.0"};
  // 1.0.0 depends on the built-in chat version, so it is valid until another chat version becomes
  // active.
  base.extra = {{"dependencies", {{"chat", "0.1.0"}}}};
  ASSERT_TRUE(install(base));
  ASSERT_TRUE(install({"notes", "2.0.0"}));
  ASSERT_TRUE(activate_package(*registry_, "notes", "1.0.0"));
  ASSERT_TRUE(activate_package(*registry_, "notes", "2.0.0"));
  // chat 0.1.0 is still active here, so the known-good 1.0.0 validates and returns. Activating
  // 2.0.0 again below makes it the known-good version a second time.
  EXPECT_EQ(rollback_package(*registry_, "notes")->at("version"), "1.0.0");

  // A known-good version whose dependency is no longer met is passed over.
  ASSERT_TRUE(activate_package(*registry_, "notes", "2.0.0"));
  ASSERT_TRUE(install({"chat", "0.2.0"}));
  ASSERT_TRUE(activate_package(*registry_, "chat", "0.2.0"));
  EXPECT_EQ(rollback_package(*registry_, "notes")->at("version"), "");
}

TEST_F(LifecycleTest, ActivationRefusesAVersionChangedOnDiskAndChangesNothing) {
  ASSERT_TRUE(install({"notes", "1.0.0"}));
  // The text changes after the install recorded its hash, so activation must notice it on its own;
  // the check at install time is not enough.
  write_file(root() / "notes" / "1.0.0" / "app.js", "tampered");
  EXPECT_EQ(activate_package(*registry_, "notes", "1.0.0").error(),
            api_error(409, "The package file “app.js” does not match its recorded hash."));
  EXPECT_EQ(state(), PackageRegistryState{});
  EXPECT_EQ(activate_package(*registry_, "notes", "9.9.9").error(), api_error(404, "That package version is not installed."));
}

TEST_F(LifecycleTest, FailureOfTheActiveVersionFallsBackOnceThenToTheBuiltIn) {
  ASSERT_TRUE(install({"chat", "1.0.0"}));
  ASSERT_TRUE(install({"chat", "1.1.0"}));
  ASSERT_TRUE(activate_package(*registry_, "chat", "1.0.0"));
  ASSERT_TRUE(activate_package(*registry_, "chat", "1.1.0"));

  // 1.1.0 falls back to 1.0.0 and uses up the known-good entry, so when 1.0.0 fails next only the
  // built-in 0.1.0 is left.
  EXPECT_EQ(*report_package_failure(*registry_, "chat", "1.1.0", "did not mount"),
            (Json{{"id", "chat"}, {"version", "1.0.0"}}));
  EXPECT_EQ(*report_package_failure(*registry_, "chat", "1.0.0", "neither"), (Json{{"id", "chat"}, {"version", "0.1.0"}}));
  // A version that is not the active entry only adds its record.
  EXPECT_EQ(*report_package_failure(*registry_, "chat", "0.1.0", "built-in"), (Json{{"id", "chat"}, {"version", "0.1.0"}}));
  auto failed = state().failed;
  ASSERT_EQ(failed.size(), 3u);
  EXPECT_EQ(failed[0].at("version"), "1.1.0");
  EXPECT_EQ(failed[0].at("reason"), "did not mount");
  EXPECT_TRUE(failed[0].at("at").get<std::string>().ends_with("Z"));

  // Activating a version again forgets its failures.
  ASSERT_TRUE(activate_package(*registry_, "chat", "1.1.0"));
  // Of the three records only that of 1.1.0 goes; those of 1.0.0 and 0.1.0 stay.
  EXPECT_EQ(state().failed.size(), 2u);
  EXPECT_EQ(report_package_failure(*registry_, "chat", "1.0_0", "x").error(),
            api_error(400, "Name the package and version plainly."));
}

TEST_F(LifecycleTest, FailureRecordsKeepTheNewestFifty) {
  // The reports name the built-in version, which has no active entry, so only the list changes.
  // Reasons 0 to 59 come in, the first ten drop out, and 10 to 59 remain.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(report_package_failure(*registry_, "chat", "0.1.0", std::to_string(i)));
  auto failed = state().failed;
  ASSERT_EQ(failed.size(), 50u);
  EXPECT_EQ(failed.front().at("reason"), "10");
  EXPECT_EQ(failed.back().at("reason"), "59");
}

TEST(FailureReason, ControlCharactersGoAndThreeHundredCharactersStay) {
  std::string long_reason;
  // Each round has 15 characters, of which five are control characters, so 10 are left. 40 rounds
  // would give 400 and are cut to 300, exactly 30 rounds; if dropped characters counted, only 200
  // would be kept.
  for (int i = 0; i < 40; ++i) long_reason += "line\r\n\tnext é\x7f\xc2\x85";
  std::string cleaned = clean_failure_reason(long_reason);
  EXPECT_EQ(cleaned.find_first_of("\r\n\t\x7f"), std::string::npos);
  EXPECT_EQ(cleaned.find("\xc2\x85"), std::string::npos);
  EXPECT_TRUE(cleaned.starts_with("linenext élinenext é"));
  // 300 characters, of which the é's take two bytes each.
  std::size_t characters = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so this counts characters: the 330
  // bytes of the result give 300.
  for (unsigned char c : cleaned) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(characters, 300u);
  // The no-break space shares the lead byte C2 with the C1 controls, but its second byte A0 lies
  // just past their last, 9F.
  EXPECT_EQ(clean_failure_reason("ok \xc2\xa0 kept"), "ok \xc2\xa0 kept");  // U+00A0 is no control character
}

}  // namespace
}  // namespace elvast::packages
