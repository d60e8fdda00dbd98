/*
 * Pins down which 32-byte strings count as keys and which signatures verify, using fixed tables
 * and a freshly made key. The tables are written in hex, which bytes_of and key_of turn into the
 * raw bytes that the two functions under test take. The verdicts matter most at the edges where
 * Ed25519 libraries differ, so a change of library or of its build options should show up here.
 */
#include "games/pack/ed25519.h"

#include <gtest/gtest.h>

#include "games/pack/test_signer.h"

namespace elvast {
namespace {

// Reads two hex digits per byte, so "af82" becomes the two bytes 0xaf and 0x82. An empty text
// gives an empty string, which the first RFC vector needs for its message. A last digit without a
// partner is dropped, and std::stoi throws where a pair does not start with a hex digit.
std::string bytes_of(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// The text must hold at least 64 hex digits, because copy_n takes 32 bytes whatever the length of
// the decoded string.
Ed25519Key key_of(std::string_view hex) {
  const std::string bytes = bytes_of(hex);
  Ed25519Key key{};
  std::copy_n(bytes.begin(), key.size(), key.begin());
  return key;
}

// A key is any canonical encoding of a point of the curve: the points of small
// order and those with a small-order part are keys too, since verification is
// what refuses them.
TEST(Ed25519, KeysAreTheCanonicalEncodingsOfPoints) {
  // Coordinates are little-endian, with the sign of x in the top bit of the last byte. The field
  // prime p is 2^255 - 19, so its encoding starts with ed and ends with 7f; one less starts with
  // ec and is still canonical, one more starts with ee and stands for 1 again. Setting the sign
  // bit turns a final 7f into ff or a final 00 into 80, which is refused where x is 0, since zero
  // has no negative form.
  const struct {
    const char* what;
    const char* encoded;
    bool point;
  } cases[] = {
      {"base point", "5866666666666666666666666666666666666666666666666666666666666666", true},
      {"identity, order 1", "0100000000000000000000000000000000000000000000000000000000000000", true},
      {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},
      {"order 4", "0000000000000000000000000000000000000000000000000000000000000000", true},
      {"order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", true},
      {"mixed order", "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43", true},
      {"y = 2 has no x", "0200000000000000000000000000000000000000000000000000000000000000", false},
      {"y = p + 1, the identity again", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"y = p, order 4 again", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},
      {"x = 0 with the sign bit set", "0100000000000000000000000000000000000000000000000000000000000080", false},
      {"order 2 with the sign bit set", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},
  };
  // The row's label is printed on failure, as the loop gives every row the same source line.
  for (const auto& c : cases) EXPECT_EQ(is_ed25519_point(key_of(c.encoded)), c.point) << c.what;
}

// Public vectors: the first three of RFC 8032 (7.1), and the edge cases on
// which verifiers are known to disagree (Chalkias, Garillot and Nikolaenko,
// "Taming the many EdDSAs"). Strict verification accepts a signature only
// when its scalar is below the group order, neither point is of small order
// or encoded other than canonically, and [S]B = R + [k]A holds without the
// cofactor.
TEST(Ed25519, StrictVerdictsOnPublicVectors) {
  // Each signature is 64 bytes, R in the first 32 and the scalar S in the last 32. Four rows
  // verify: the three RFC vectors and row 3. Row 3 shows that a key and R of mixed order are
  // accepted when the equation holds exactly; rows 4 and 5 use the same key and fail because they
  // need the cofactor. Rows 6 and 7 differ from each other only in the signature, as do rows 8 and
  // 9. The key of rows 10 and 11 is the one the table above lists as order 2 with the sign bit
  // set, so both functions refuse it.
  const struct {
    const char* what;
    const char* key;
    const char* message;
    const char* signature;
    bool verifies;
  } vectors[] = {
      {"RFC 8032 test 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b",
       true},
      {"RFC 8032 test 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00",
       true},
      {"RFC 8032 test 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a",
       true},
      {"0: small-order key and R, S = 0", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
       "8c93255d71dcab10e8f379c26200f3c7bd5f09d9bc3068d3ef4edeb4853022b6",
       "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a0000000000000000000000000000000000000000000000000000000000000000",
       false},
      {"1: small-order key, mixed-order R", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
       "9bd9f44f4dcc75bd531b56b2cd280b0bb38fc1cd6d1230e14861d861de092e79",
       "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43a5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04",
       false},
      {"2: mixed-order key, small-order R", "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43",
       "aebf3f2601a0c8c5d39cc7d8911642f740b78168218da8471772b35f9d35b9ab",
       "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa8c4bd45aecaca5b24fb97bc10ac27ac8751a7dfe1baff8b953ec9f5833ca260e",
       false},
      {"3: mixed-order key and R, the equation holds", "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
       "9bd9f44f4dcc75bd531b56b2cd280b0bb38fc1cd6d1230e14861d861de092e79",
       "9046a64750444938de19f227bb80485e92b83fdb4b6506c160484c016cc1852f87909e14428a7a1d62e9f22f3d3ad7802db02eb2e688b6c52fcd6648a98bd009",
       true},
      {"4: holds only with the cofactor", "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
       "e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec4011eaccd55b53f56c",
       "160a1cb0dc9c0258cd0a7d23e94d8fa878bcb1925f2c64246b2dee1796bed5125ec6bc982a269b723e0668e540911a9a6a58921d6925e434ab10aa7940551a09",
       false},
      {"5: holds only with the cofactor, again", "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
       "e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec4011eaccd55b53f56c",
       "21122a84e0b5fca4052f5b1235c80a537878b38f3142356b2c2384ebad4668b7e40bc836dac0f71076f9abe3a53f9c03c1ceeeddb658d0030494ace586687405",
       false},
      {"6: S above the group order", "442aad9f089ad9e14647b1ef9099a1ff4798d78589e66f28eca69c11f582a623",
       "85e241a07d148b41e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec40",
       "e96f66be976d82e60150baecff9906684aebb1ef181f67a7189ac78ea23b6c0e547f7690a0e2ddcd04d87dbc3490dc19b3b3052f7ff0538cb68afb369ba3a514",
       false},
      {"7: S far above the group order", "442aad9f089ad9e14647b1ef9099a1ff4798d78589e66f28eca69c11f582a623",
       "85e241a07d148b41e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec40",
       "8ce5b96c8f26d0ab6c47958c9e68b937104cd36e13c33566acd2fe8d38aa19427e71f98a473474f2f13f06f97c20d58cc3f54b8bd0d272f42b695dd7e89a8c22",
       false},
      {"8: R encoded other than canonically", "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43",
       "9bedc267423725d473888631ebf45988bad3db83851ee85c85e241a07d148b41",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff03be9678ac102edcd92b0210bb34d7428d12ffc5df5f37e359941266a4e35f0f",
       false},
      {"9: R encoded other than canonically", "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43",
       "9bedc267423725d473888631ebf45988bad3db83851ee85c85e241a07d148b41",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffca8c5b64cd208982aa38d4936621a4775aa233aa0505711d8fdcfdaa943d4908",
       false},
      {"10: key encoded other than canonically", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "e96b7021eb39c1a163b6da4e3093dcd3f21387da4cc4572be588fafae23c155b",
       "a9d55260f765261eb9b84e106f665e00b867287a761990d7135963ee0a7d59dca5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04",
       false},
      {"11: key encoded other than canonically", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "39a591f5321bbe07fd5a23dc2f39d025d74526615746727ceefd6e82ae65c06f",
       "a9d55260f765261eb9b84e106f665e00b867287a761990d7135963ee0a7d59dca5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04",
       false},
  };
  for (const auto& v : vectors) {
    // verify_ed25519_strict takes views, and the strings made by bytes_of live until the end of
    // this full expression, so they outlast the call.
    EXPECT_EQ(verify_ed25519_strict(key_of(v.key), bytes_of(v.message), bytes_of(v.signature)), v.verifies) << v.what;
  }
}

// A round trip with a new key on each run, next to the fixed vectors: the signature must hold for
// its own message and fail after a small change to the message or to its length.
TEST(Ed25519, VerifiesWhatOpenSslSigns) {
  testing::TestSigner signer;
  const std::string signature = signer.sign("message");
  EXPECT_TRUE(verify_ed25519_strict(signer.public_key(), "message", signature));
  // One changed letter in a message of the same length is enough to fail.
  EXPECT_FALSE(verify_ed25519_strict(signer.public_key(), "massage", signature));
  // 63 bytes. The size check has to come before the library call, which is given only a pointer
  // and would read 64 bytes regardless.
  EXPECT_FALSE(verify_ed25519_strict(signer.public_key(), "message", signature.substr(1)));
  // Appending the char adds a real zero byte, making 65. Without the exact size check the library
  // would see the 64 valid bytes in front and accept them.
  EXPECT_FALSE(verify_ed25519_strict(signer.public_key(), "message", signature + '\0'));
}

}  // namespace
}  // namespace elvast
