#include <gtest/gtest.h>

#include "core/sha256.h"
#include "corvana/releases/records/artifact_manifest.h"
#include "corvana/releases/records/artifact_reading.h"
#include "corvana/releases/records/release_record.h"

namespace elvast::corvana {
namespace {

const std::string kDigest(64, 'a');

Release sample_release() {
  Release release;
  release.id = "11111111-1111-4111-8111-111111111111";
  release.project_id = "22222222-2222-4222-8222-222222222222";
  release.name = "First \"light\"";
  release.parent_release_ids = {"p1", "p2"};
  release.source_revision = std::string(40, 'c');
  release.created_at = "2026-01-02T03:04:05.678Z";
  release.runtime = {"web", "index.html"};
  release.artifact = artifact_from_contents({{"index.html", "<p>hi</p>"}, {"app.js", ""}});
  release.verification = {"passed", {{"behavior: opens", true}, {"loads", true}}, release.created_at};
  return release;
}

TEST(ArtifactManifest, CanonicalTextAndIdDependOnlyOnTheFiles) {
  Manifest manifest;
  manifest["b.js"] = {kDigest, 0};
  manifest["a.html"] = {kDigest, 12};
  EXPECT_EQ(write_manifest_text(manifest),
            "{\"a.html\":{\"sha256\":\"" + kDigest + "\",\"bytes\":12},\"b.js\":{\"sha256\":\"" + kDigest +
                "\",\"bytes\":0}}");
  EXPECT_EQ(write_manifest_text({}), "{}");
  EXPECT_EQ(artifact_id_of({}), sha256_hex("{}"));

  const auto one = artifact_from_contents({{"x/a.txt", "A"}, {"b.txt", "B"}});
  EXPECT_EQ(one.id, artifact_id_of(one.manifest));
  EXPECT_NE(artifact_from_contents({{"x/a.txt", "a"}, {"b.txt", "B"}}).id, one.id);
  EXPECT_NE(artifact_from_contents({{"x/a.txt", "AA"}, {"b.txt", "B"}}).id, one.id);
  EXPECT_NE(artifact_from_contents({{"x/A.txt", "A"}, {"b.txt", "B"}}).id, one.id);

  PackageManifest package{"index.html", one.manifest};
  PackageManifest other_entry{"other.html", one.manifest};
  EXPECT_EQ(artifact_from_files(package), artifact_from_files(other_entry));
  EXPECT_EQ(artifact_from_files(package).id, one.id);
}

TEST(ArtifactManifest, PathsSortByTheirBytesAndAreWrittenAsUtf8) {
  Manifest manifest;
  for (const char* path : {"a/b", "a.b", "B", "b", "\xC3\xA9t\xC3\xA9", "tab\there"}) manifest[path] = {kDigest, 1};
  std::vector<std::string> order;
  for (const auto& [path, fingerprint] : manifest) order.push_back(path);
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a.b", "a/b", "b", "tab\there", "\xC3\xA9t\xC3\xA9"}));
  const auto text = write_manifest_text(manifest);
  EXPECT_NE(text.find("\"\xC3\xA9t\xC3\xA9\""), std::string::npos);
  EXPECT_NE(text.find("\"tab\\there\""), std::string::npos);
}

TEST(ArtifactManifest, TotalBytesAddsEveryFile) {
  PackageManifest package{"index.html", {{"a", {kDigest, 3}}, {"b", {kDigest, 0}}, {"c", {kDigest, 10}}}};
  EXPECT_EQ(total_artifact_bytes(package), 13u);
}

TEST(ArtifactReading, FingerprintsAndArtifactsAreClosedRecords) {
  const Json fingerprint = {{"sha256", kDigest}, {"bytes", 5}};
  EXPECT_EQ(read_file_fingerprint(fingerprint), (FileFingerprint{kDigest, 5}));
  EXPECT_EQ(read_file_fingerprint(Json::array({kDigest, 5})), (FileFingerprint{kDigest, 5}));
  for (const Json& bad : {Json{{"sha256", kDigest}, {"bytes", 5}, {"mode", 1}}, Json{{"sha256", kDigest}},
                          Json{{"sha256", kDigest}, {"bytes", -1}}, Json{{"sha256", kDigest}, {"bytes", 1.5}},
                          Json::array({kDigest}), Json("x")}) {
    EXPECT_FALSE(read_file_fingerprint(bad)) << bad.dump();
  }
  const Json manifest = {{"index.html", fingerprint}};
  EXPECT_TRUE(read_artifact(Json{{"id", "x"}, {"manifest", manifest}}));
  EXPECT_TRUE(read_artifact(Json::array({"x", manifest})));
  EXPECT_FALSE(read_artifact(Json{{"id", "x"}, {"manifest", manifest}, {"size", 1}}));
  EXPECT_FALSE(read_artifact(Json{{"id", "x"}, {"manifest", Json::array()}}));
}

TEST(ArtifactReading, PackageManifestsComeFromObjectsOnly) {
  for (const Json& bad : {Json(nullptr), Json("x"), Json(3), Json::array()}) {
    EXPECT_FALSE(artifact_manifest_from_json(bad)) << bad.dump();
  }
  const auto empty = artifact_manifest_from_json(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->entry, "index.html");
  EXPECT_TRUE(empty->files.empty());
}

TEST(ReleaseRecord, WrittenTextReadsBackEqual) {
  const auto release = sample_release();
  const auto text = write_release_text(release);
  EXPECT_TRUE(text.starts_with("{\"id\":\"11111111"));
  EXPECT_NE(text.find("\"artifact\":" + write_artifact_text(release.artifact)), std::string::npos);
  EXPECT_TRUE(text.ends_with(",\"dataBranchId\":null}"));
  EXPECT_EQ(read_release_text(text), release);
  EXPECT_EQ(read_release_text(text + "\n"), release);
  EXPECT_FALSE(read_release_text(text + "x"));
  EXPECT_EQ(release_to_json(release), Json::parse(text));

  auto owning = release;
  owning.data_branch_id = "branch-1";
  EXPECT_EQ(read_release_text(write_release_text(owning)), owning);
}

TEST(ReleaseRecord, OrderOfParentsAndChecksChangesTheFingerprint) {
  auto release = sample_release();
  const auto before = release_fingerprint(write_release_text(release));
  std::swap(release.parent_release_ids[0], release.parent_release_ids[1]);
  EXPECT_NE(release_fingerprint(write_release_text(release)), before);
  std::swap(release.parent_release_ids[0], release.parent_release_ids[1]);
  std::swap(release.verification.checks[0], release.verification.checks[1]);
  EXPECT_NE(release_fingerprint(write_release_text(release)), before);
}

TEST(ReleaseRecord, ReadingSkipsUnknownKeysOutsideTheArtifactOnly) {
  const auto release = sample_release();
  const Json base = Json::parse(write_release_text(release));
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"extra top-level key", [](Json& r) { r["extra"] = Json::array({1}); }, true},
      {"extra runtime key", [](Json& r) { r["runtime"]["port"] = 1; }, true},
      {"extra verification key", [](Json& r) { r["verification"]["by"] = "x"; }, true},
      {"extra check key", [](Json& r) { r["verification"]["checks"][0]["ms"] = 3; }, true},
      {"no data branch", [](Json& r) { r.erase("dataBranchId"); }, true},
      {"extra artifact key", [](Json& r) { r["artifact"]["size"] = 1; }, false},
      {"extra fingerprint key", [](Json& r) { r["artifact"]["manifest"]["app.js"]["mode"] = 1; }, false},
      {"no createdAt", [](Json& r) { r.erase("createdAt"); }, false},
      {"passed as text", [](Json& r) { r["verification"]["checks"][0]["passed"] = "true"; }, false},
      {"runtime as text", [](Json& r) { r["runtime"] = "web"; }, false},
  };
  for (const auto& c : cases) {
    Json edited = base;
    c.edit(edited);
    auto read = read_release_text(edited.dump());
    EXPECT_EQ(bool(read), c.reads) << c.what;
    if (read) {
      EXPECT_EQ(*read, release) << c.what;
    }
  }
  const auto text = write_release_text(release);
  EXPECT_FALSE(read_release_text("{\"name\":\"again\"," + text.substr(1))) << "a repeated key";
}

TEST(ReleaseRecord, ArrayFormHoldsEveryFieldInOrder) {
  const auto release = sample_release();
  const Json fields = Json::array({release.id, release.project_id, release.name, release.parent_release_ids,
                                   release.source_revision, release.created_at, Json::array({"web", "index.html"}),
                                   Json::parse(write_artifact_text(release.artifact)),
                                   Json::array({"passed",
                                                Json::array({Json::array({"behavior: opens", true}),
                                                             Json::array({"loads", true})}),
                                                release.created_at}),
                                   nullptr});
  EXPECT_EQ(read_release_text(fields.dump()), release);
  Json short_form = fields;
  short_form.erase(9);
  auto read = read_release_text(short_form.dump());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "struct Release with 10 elements");
}

}  // namespace
}  // namespace elvast::corvana
