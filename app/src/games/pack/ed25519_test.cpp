#include "games/pack/ed25519.h"

#include <gtest/gtest.h>

#include "games/pack/test_signer.h"

namespace elvast {
namespace {

Ed25519Key from_hex(std::string_view hex) {
  Ed25519Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return key;
}

TEST(Ed25519, TellsThePointsOfTheSmallSubgroup) {
  const Ed25519Key base_point = from_hex("5866666666666666666666666666666666666666666666666666666666666666");
  EXPECT_TRUE(is_ed25519_point(base_point));
  EXPECT_FALSE(has_small_order(base_point));
  for (std::string_view small : {"0100000000000000000000000000000000000000000000000000000000000000",   // order 1
                                 "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",   // order 2
                                 "0000000000000000000000000000000000000000000000000000000000000000",   // order 4
                                 "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"}) {  // order 8
    EXPECT_TRUE(has_small_order(from_hex(small))) << small;
  }
  // y = p + 1 encodes the identity again, but not canonically.
  EXPECT_FALSE(is_ed25519_point(from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")));
}

TEST(Ed25519, VerifiesWhatOpenSslSigns) {
  testing::TestSigner signer;
  const std::string signature = signer.sign("message");
  EXPECT_TRUE(verify_ed25519_strict(signer.public_key(), "message", signature));
  EXPECT_FALSE(verify_ed25519_strict(signer.public_key(), "massage", signature));
  EXPECT_FALSE(verify_ed25519_strict(signer.public_key(), "message", signature.substr(1)));
}

}  // namespace
}  // namespace elvast
