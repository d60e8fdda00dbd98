/*
 * Runs load_package_manifest against version folders on disk and compares complete results.
 * Refusals are matched by status and full sentence, so rewording a message in the loader breaks
 * these tests. The cases also depend on the loader's order of checks: each one breaks a single
 * rule and satisfies those tested before it. The last tests cover the exact size limit and how the
 * outcome follows the active versions.
 */
#include "packages/package_manifest.h"

#include <gtest/gtest.h>

#include "packages/package_test_support.h"

namespace elvast::packages {
namespace {

using testing::PackageSource;
using testing::RegistryTest;
using testing::write_file;

// Folds the outcome into one string, such as "409 The package manifest lists no files.", so a test
// can compare status and sentence in a single expectation.
class ManifestTest : public RegistryTest {
 protected:
  // Places the version and validates it; the refusal's status and message, or "ok".
  std::string validate(const PackageSource& source) {
    place(source);
    auto manifest = load_package_manifest(*registry_, source.id, source.version);
    if (manifest) return "ok";
    return std::to_string(manifest.error().status) + " " + manifest.error().message;
  }
};

TEST_F(ManifestTest, AcceptsAValidVersionAndAnswersItsManifest) {
  PackageSource source{"notes", "1.0.0", {{"app.js", "1"}, {"img/logo.png", "png"}}};
  place(source);
  auto manifest = load_package_manifest(*registry_, "notes", "1.0.0");
  ASSERT_TRUE(manifest) << manifest.error().message;
  // The loader hands back the manifest as parsed, with nothing added or removed, so it equals the
  // one the source describes.
  EXPECT_EQ(*manifest, source.manifest());
}

TEST_F(ManifestTest, RefusesEachBrokenRuleWithItsSentence) {
  const std::string upper_digest = [] {
    // This is the true digest of the content "1" that app.js holds in the cases below, so only the
    // letter case differs.
    std::string digest = sha256_hex("1");
    for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
  }();
  Json too_many = Json::object();
  // One entry more than kMaxPackageFiles. The values need not be digests, because the count is
  // refused before any file is looked at.
  for (int i = 0; i < 201; ++i) too_many["f" + std::to_string(i)] = "x";
  struct Case {
    Json extra;
    std::string refusal;
  };
  const Case cases[] = {
      {{{"hostApi", nullptr}}, "409 This package needs host API 0; this Elvast offers 1. Update Elvast for it."},
      {{{"hostApi", 1.0}}, "409 This package needs host API 0; this Elvast offers 1. Update Elvast for it."},
      {{{"hostApi", "1"}}, "409 This package needs host API 0; this Elvast offers 1. Update Elvast for it."},
      {{{"hostApi", -1}}, "409 This package needs host API 0; this Elvast offers 1. Update Elvast for it."},
      {{{"hostApi", 2}}, "409 This package needs host API 2; this Elvast offers 1. Update Elvast for it."},
      {{{"version", "1.0.1"}}, "409 The package manifest names another package or version."},
      {{{"id", "other"}}, "409 The package manifest names another package or version."},
      {{{"files", Json::array()}}, "409 The package manifest lists no files."},
      {{{"files", nullptr}}, "409 The package manifest lists no files."},
      {{{"files", Json::object()}}, "409 A package lists 1 to 200 files."},
      {{{"files", too_many}}, "409 A package lists 1 to 200 files."},
      {{{"files", {{"/app.js", sha256_hex("1")}}}}, "409 The package file name “/app.js” is not allowed."},
      {{{"files", {{"a//b.js", "x"}}}}, "409 The package file name “a//b.js” is not allowed."},
      {{{"files", {{"a/../app.js", "x"}}}}, "409 The package file name “a/../app.js” is not allowed."},
      {{{"files", {{"a b.js", "x"}}}}, "409 The package file name “a b.js” is not allowed."},
      {{{"files", {{"gone.js", sha256_hex("")}}}}, "409 The package file “gone.js” is missing."},
      {{{"files", {{"app.js", upper_digest}}}}, "409 The package file “app.js” does not match its recorded hash."},
      {{{"files", {{"app.js", 7}}}}, "409 The package file “app.js” does not match its recorded hash."},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets a version of its own, from 1.0.100 to 1.0.117, so no case meets files left by
    // an earlier one. None of them equals the "1.0.1" that one case puts in its manifest.
    PackageSource source{"notes", "1.0." + std::to_string(100 + n++), {{"app.js", "1"}}};
    source.extra = c.extra;
    EXPECT_EQ(validate(source), c.refusal) << c.extra.dump();
  }
}

TEST_F(ManifestTest, NamesNotInstalledAndNotJson) {
  EXPECT_EQ(load_package_manifest(*registry_, "Notes", "1.0.0").error(), api_error(400, "Name the package and version plainly."));
  // The underscore is allowed in file paths but not in versions.
  EXPECT_EQ(load_package_manifest(*registry_, "notes", "1.0_0").error(), api_error(400, "Name the package and version plainly."));
  EXPECT_EQ(load_package_manifest(*registry_, "notes", "1.0+0").error(), api_error(400, "Name the package and version plainly."));
  // This must run before the next line creates the manifest: the names are valid, and only the
  // absent package.json leads to the 404.
  EXPECT_EQ(load_package_manifest(*registry_, "notes", "1.0.0").error(), api_error(404, "That package version is not installed."));
  write_file(root() / "notes" / "1.0.0" / "package.json", "{");
  EXPECT_EQ(load_package_manifest(*registry_, "notes", "1.0.0").error(), api_error(409, "The package manifest is not valid JSON."));
}

TEST_F(ManifestTest, FilesUpToEightMebibytes) {
  // The limit is inclusive: 8388608 bytes pass, and one byte more is refused.
  EXPECT_EQ(validate({"big", "1.0.0", {{"exact.bin", std::string(kMaxPackageFileBytes, 'x')}}}), "ok");
  EXPECT_EQ(validate({"big", "1.0.1", {{"over.bin", std::string(kMaxPackageFileBytes + 1, 'x')}}}),
            "409 The package file “over.bin” is larger than 8 MiB.");
}

TEST_F(ManifestTest, DependenciesMustBeActiveInExactlyTheRequiredVersion) {
  PackageSource needs_chat{"notes", "1.0.0"};
  needs_chat.extra = {{"dependencies", {{"chat", "0.1.0"}}}};
  EXPECT_EQ(validate(needs_chat), "ok");  // the built-in chat is active
  // An active entry takes precedence over the built-in version, so the manifest that was just
  // accepted must now be refused although it has not changed.
  registry_->with_state([](PackageRegistryState& state) { state.active["chat"] = "0.2.0"; });
  EXPECT_EQ(validate(needs_chat), "409 This package needs chat 0.1.0; chat 0.2.0 is active.");

  PackageSource unknown{"notes", "1.0.1"};
  // The number 3 is not text and counts as the requirement "", which equals the "" that
  // active_version gives for an id that is neither active nor built in.
  unknown.extra = {{"dependencies", {{"nothing-knows-it", 3}}}};
  EXPECT_EQ(validate(unknown), "ok");  // "" required, "" active

  // A caller holding the lock passes the state it holds.
  PackageRegistryState held;
  // The held state has no active entries, so chat falls back to its built-in 0.1.0 and the
  // manifest is accepted. The registry itself still has chat 0.2.0 active, so success shows that
  // the passed state was used.
  auto manifest = load_package_manifest(root(), held, "notes", "1.0.0");
  EXPECT_TRUE(manifest) << manifest.error().message;
}

}  // namespace
}  // namespace elvast::packages
