/*
 * Signs short texts with a fake signer and passes them through the readers and the verifier.
 * Changed data, a changed comment and a foreign key must each be refused with their own message,
 * and malformed files must fail in the readers.
 */
#include "updates/minisign.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "minisign_signer.h"

namespace elvast {
namespace {

TEST(MinisignTest, VerifiesWhatTheKeySigned) {
  const fakes::MinisignSigner signer;
  const auto key = read_minisign_public_key(signer.public_key_base64());
  ASSERT_TRUE(key) << key.error();
  // Both forms are tried because the verifier checks the first against a hash and the second
  // against the data itself.
  for (bool prehashed : {true, false}) {
    const auto signature = read_minisign_signature(signer.sign_base64("payload", "version:0.4.2", prehashed));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->prehashed, prehashed);
    EXPECT_TRUE(verify_minisign(*key, *signature, "payload"));
    EXPECT_EQ(verify_minisign(*key, *signature, "payloaD").error(), "the signature does not match the file");

    // Only the comment differs in this copy. The signature of the data still matches, so the error
    // has to come from the second check.
    auto changed_comment = *signature;
    changed_comment.trusted_comment = "version:9.9.9";
    EXPECT_EQ(verify_minisign(*key, changed_comment, "payload").error(),
              "the signature's trusted comment does not match");
  }
  const fakes::MinisignSigner stranger;
  const auto foreign = read_minisign_signature(stranger.sign_base64("payload", "version:0.4.2"));
  EXPECT_EQ(verify_minisign(*key, *foreign, "payload").error(), "the signature was made with another key");
}

TEST(MinisignTest, RefusesTextsThatAreNotMinisignFiles) {
  EXPECT_FALSE(read_minisign_public_key("not base64"));
  // The key line is valid base64, but four characters hold at most three bytes, far short of the
  // 42 required.
  EXPECT_FALSE(read_minisign_public_key(base64_encode("untrusted comment: x\nRWQ=\n")));
  EXPECT_FALSE(read_minisign_signature(base64_encode("untrusted comment: x\n")));
  const fakes::MinisignSigner signer;
  auto file = *base64_decode(signer.sign_base64("data", "c"));
  // The newline in the search keeps it from matching inside "untrusted comment: " on the first
  // line.
  file.replace(file.find("\ntrusted comment: ") + 1, 8, "");  // the line no longer starts "trusted comment: "
  EXPECT_FALSE(read_minisign_signature(base64_encode(file)));
}

TEST(MinisignTest, SignedVersionIsTheFirstVersionField) {
  MinisignSignature signature;
  signature.trusted_comment = "timestamp:1\tfile:x\tversion:v0.4.2\tversion:0.9.0";
  EXPECT_EQ(signed_version(signature), "v0.4.2");
  signature.trusted_comment = "timestamp:1\tfile:version:x";
  EXPECT_EQ(signed_version(signature), std::nullopt);
}

}  // namespace
}  // namespace elvast
