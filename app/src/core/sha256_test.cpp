/*
 * Checks the hex writer and that a digest does not depend on how its input is split.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include "core/hex.h"

namespace elvast {
namespace {

TEST(Hex, WritesTwoLowercaseDigitsPerByte) {
  // The explicit length is needed because the text starts with a zero byte.
  EXPECT_EQ(hex_text(std::string("\x00\xab\x0f", 3)), "00ab0f");
  EXPECT_EQ(hex_text(""), "");
}

TEST(Sha256, StreamInPiecesGivesTheDigestOfTheWhole) {
  const std::string abc_digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(sha256_hex("abc"), abc_digest);
  Sha256Stream stream;
  stream.update("a");
  // An empty piece must change nothing.
  stream.update("");
  stream.update("bc");
  EXPECT_EQ(hex_text(stream.finish()), abc_digest);
}

}  // namespace
}  // namespace elvast
