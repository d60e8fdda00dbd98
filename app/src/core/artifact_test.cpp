/*
 * Checks the exact JSON text of an artifact and the fingerprints of known contents.
 */
#include "core/artifact.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

// "b.js" is put in first yet must come out second, and a size of 0 is still written as a number.
TEST(Artifact, ManifestKeysInByteOrderAndNumericBytes) {
  Artifact artifact{"art-1", {}};
  artifact.manifest["b.js"] = FileFingerprint{"bb", 3};
  artifact.manifest["a.css"] = FileFingerprint{"aa", 0};
  EXPECT_EQ(artifact_json(artifact).dump(),
            R"({"id":"art-1","manifest":{"a.css":{"bytes":0,"sha256":"aa"},"b.js":{"bytes":3,"sha256":"bb"}}})");
  auto fingerprints = fingerprint_files({{"index.html", "abc"}, {"empty", ""}});
  // The well-known SHA-256 digest of "abc".
  EXPECT_EQ(fingerprints.at("index.html"),
            (FileFingerprint{"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 3}));
  EXPECT_EQ(fingerprints.at("empty").bytes, 0u);
}

}  // namespace
}  // namespace elvast
