/*
 * Tests how signed envelopes are read, written and verified, with Ed25519 keys made at run time.
 * The refusal tests change one part of an envelope, or sign it with another key, and compare the
 * exact detail through `detail_of`. That wording shows which check refused it: the key, the
 * manifest's encoding, the signature's form or the signature itself. The last two tests build
 * signatures by hand that a laxer verifier would accept.
 */
#include "games/pack/envelope.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>

#include "core/base64.h"
#include "games/pack/test_signer.h"

namespace elvast {
namespace {

using testing::TestSigner;

std::vector<TrustedKey> trust(const TestSigner& signer) { return parse_trusted_keys(signer.public_key_base64()).value(); }

// An unexpected success returns an empty string, because reading `error()` of a result that holds
// a value is undefined; the caller's comparison then fails too.
std::string detail_of(const std::expected<std::string, Rejection>& result) {
  EXPECT_FALSE(result);
  if (result) return {};
  EXPECT_EQ(result.error().kind, RejectionKind::signature);
  return result.error().detail;
}

TEST(Envelope, ReadsStrictlyAndWritesCompactlyInDeclaredOrder) {
  auto envelope = read_envelope(R"( {"signature":"c2ln","key":"0011","manifest":"bWFu"} )");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope_text(*envelope), R"({"manifest":"bWFu","key":"0011","signature":"c2ln"})");
  // One case each for an unknown member, a missing one, text after the object, a repeated member
  // and a value that is not a string.
  for (const char* bad : {R"({"manifest":"a","key":"b","signature":"c","extra":1})", R"({"manifest":"a","key":"b"})",
                          R"({"manifest":"a","key":"b","signature":"c"} x)",
                          R"({"manifest":"a","key":"b","signature":"c","key":"b"})",
                          R"({"manifest":1,"key":"b","signature":"c"})"}) {
    EXPECT_FALSE(read_envelope(bad)) << bad;
  }
}

TEST(Envelope, VerifiesTheDecodedManifestBytes) {
  TestSigner signer;
  const auto keys = trust(signer);
  auto bytes = verify_envelope(keys, signer.envelope(R"({"hello":1})"));
  ASSERT_TRUE(bytes) << bytes.error().detail;
  EXPECT_EQ(*bytes, R"({"hello":1})");
}

TEST(Envelope, RefusesUntrustedKeysBeforeDecodingAnything) {
  TestSigner signer, stranger;
  const auto keys = trust(signer);
  Envelope envelope = stranger.envelope("{}");
  EXPECT_EQ(detail_of(verify_envelope(keys, envelope)), "signed with a key this app does not trust");
  // With the manifest now undecodable as well, the same detail shows that the key is looked up
  // first.
  envelope.manifest = "not base64!";
  EXPECT_EQ(detail_of(verify_envelope(keys, envelope)), "signed with a key this app does not trust");
  Envelope shouting = signer.envelope("{}");
  for (char& c : shouting.key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(detail_of(verify_envelope(keys, shouting)), "signed with a key this app does not trust");
  EXPECT_EQ(detail_of(verify_envelope({}, signer.envelope("{}"))), "signed with a key this app does not trust");
}

TEST(Envelope, RefusesBrokenEncodingsAndWrongSignatures) {
  TestSigner signer;
  const auto keys = trust(signer);
  const std::string manifest = R"({"v":1})";
  Envelope envelope = signer.envelope(manifest);

  Envelope bad_manifest = envelope;
  // The 7 manifest bytes encode to 12 characters; dropping the last leaves 11, which is not a
  // whole number of base64 groups.
  bad_manifest.manifest.pop_back();
  EXPECT_EQ(detail_of(verify_envelope(keys, bad_manifest)), "manifest is not base64");

  // Both sizes encode to good base64 and sit one byte either side of the 64 that a signature has.
  for (std::size_t size : {63u, 65u}) {
    Envelope short_signature = envelope;
    short_signature.signature = base64_encode(std::string(size, 's'));
    EXPECT_EQ(detail_of(verify_envelope(keys, short_signature)), "signature is malformed");
  }
  Envelope over_text = envelope;
  // Signs the base64 text instead of the bytes it stands for, so a verifier that skipped the
  // decoding would accept it.
  over_text.signature = base64_encode(signer.sign(envelope.manifest));
  EXPECT_EQ(detail_of(verify_envelope(keys, over_text)), "manifest does not match its signature");
}

// s + L verifies under rules that do not bound the scalar.
TEST(Envelope, RefusesAScalarNotBelowTheGroupOrder) {
  TestSigner signer;
  const std::string manifest = "{}";
  std::string signature = signer.sign(manifest);
  // An Ed25519 signature is R in bytes 0 to 31, then the scalar s in bytes 32 to 63,
  // little-endian.
  BIGNUM* s = BN_lebin2bn(reinterpret_cast<const unsigned char*>(signature.data() + 32), 32, nullptr);
  BIGNUM* order = nullptr;
  BN_dec2bn(&order, "7237005577332262213973186563042994240857116359379907606001950938285454250989");
  // The sum stays below 2^254, so it still fits the 32 bytes written back.
  BN_add(s, s, order);
  BN_bn2lebinpad(s, reinterpret_cast<unsigned char*>(signature.data() + 32), 32);
  BN_free(s);
  BN_free(order);
  const Envelope envelope{base64_encode(manifest), signer.key_id(), base64_encode(signature)};
  EXPECT_EQ(detail_of(verify_envelope(trust(signer), envelope)), "manifest does not match its signature");
}

// With the identity as key, R = identity and s = 0 satisfy [s]B = R + [k]A
// for every message: only the small-order checks refuse it.
TEST(Envelope, RefusesPointsOfSmallOrder) {
  std::string signature(64, '\0');
  signature[0] = 1;  // R: the identity; s: zero
  // The key is the same 32 bytes as R, and its id comes from the parsed list, so the key lookup
  // succeeds and the signature check has to refuse.
  const auto keys = parse_trusted_keys(base64_encode(signature.substr(0, 32))).value();
  const Envelope envelope{base64_encode("{}"), keys[0].id, base64_encode(signature)};
  EXPECT_EQ(detail_of(verify_envelope(keys, envelope)), "manifest does not match its signature");
}

}  // namespace
}  // namespace elvast
