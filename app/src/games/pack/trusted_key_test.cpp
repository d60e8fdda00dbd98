/*
 * Tests the parsing of the trusted key list and the key ids. Valid keys come from `TestSigner`,
 * while malformed and special ones are encoded from chosen bytes by `key_text`. Refusals are
 * matched by their exact message, which shows whether encoding, length or curve check stopped the
 * list.
 */
#include "games/pack/trusted_key.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/sha256.h"
#include "games/pack/test_signer.h"

namespace elvast {
namespace {

std::string key_text(std::string bytes) { return base64_encode(bytes); }

// y = 2 has no x on the curve; y = 1 is the identity (order 1).
const std::string kNotAPoint = key_text(std::string("\x02", 1) + std::string(31, '\0'));
const std::string kIdentity = key_text(std::string("\x01", 1) + std::string(31, '\0'));

TEST(TrustedKeys, TrimsPiecesAndSkipsEmptyOnes) {
  testing::TestSigner a, b;
  // Two keys among white space, a doubled comma and a trailing comma: only the two keys may come
  // out, in the order given.
  auto keys = parse_trusted_keys(" \n" + a.public_key_base64() + " ,, \t" + b.public_key_base64() + ",");
  ASSERT_TRUE(keys) << keys.error();
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ((*keys)[0].key, a.public_key());
  EXPECT_EQ((*keys)[1].id, b.key_id());
  // A list without keys is a success with no entries, not an error.
  EXPECT_EQ(parse_trusted_keys(" , ,")->size(), 0u);
  EXPECT_EQ(parse_trusted_keys("")->size(), 0u);
}

TEST(TrustedKeys, IdIsTheStartOfTheKeysDigest) {
  testing::TestSigner signer;
  const auto key = signer.public_key();
  const std::string digest = sha256_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  EXPECT_EQ(pack_key_id(key), digest.substr(0, 16));
}

TEST(TrustedKeys, RefusesTheWholeListForOneBadPiece) {
  testing::TestSigner good;
  const std::string valid = good.public_key_base64();
  std::string url_safe = valid;
  // Rewrites the key in the URL-safe base64 alphabet, which the parser must not accept.
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // The 31- and 33-byte pieces are good base64, so only their length is at fault. In the last case
  // a valid key comes first, and the list is still refused.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {key_text(std::string(31, 'a')), "a pack key is not 32 bytes"},
      {key_text(std::string(33, 'a')), "a pack key is not 32 bytes"},
      {valid.substr(0, valid.size() - 1), "a pack key is not base64"},  // padding dropped
      {valid.substr(0, 20) + " " + valid.substr(20), "a pack key is not base64"},
      {kNotAPoint, "a pack key is not an Ed25519 key"},
      {valid + "," + kNotAPoint, "a pack key is not an Ed25519 key"},
  };
  for (const auto& c : cases) {
    auto keys = parse_trusted_keys(c.text);
    ASSERT_FALSE(keys) << c.text;
    EXPECT_EQ(keys.error(), c.message) << c.text;
  }
  // A random key may contain neither '+' nor '/'; its text is then unchanged and valid, so there
  // is nothing to refuse.
  if (url_safe != valid) {
    EXPECT_EQ(parse_trusted_keys(url_safe).error(), "a pack key is not base64");
  }
}

// No signature verifies against such a key; the list holds it all the same.
TEST(TrustedKeys, AcceptsAKeyOfSmallOrder) {
  auto keys = parse_trusted_keys(kIdentity);
  ASSERT_TRUE(keys) << keys.error();
  ASSERT_EQ(keys->size(), 1u);
  // `Ed25519Key{1}` sets the first byte to 1 and the rest to zero, the same bytes that `kIdentity`
  // encodes.
  EXPECT_EQ((*keys)[0].key, (Ed25519Key{1}));
}

}  // namespace
}  // namespace elvast
