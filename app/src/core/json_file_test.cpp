/*
 * Checks that read_json_file gives the parsed value or nothing, and compares sha256_hex with known
 * digests.
 */
#include "core/json_file.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/sha256.h"
#include "core/temp_folder.h"

namespace elvast {
namespace {

TEST(ReadJsonFile, GivesTheValueOrNothing) {
  TempFolder folder;
  auto file = folder / "tabs.json";
  EXPECT_EQ(read_json_file(file), std::nullopt);  // missing
  ASSERT_TRUE(write_file_atomically(file, R"({"tabs":[1,2]})"));
  EXPECT_EQ(read_json_file(file), (Json{{"tabs", {1, 2}}}));
  // In turn: trailing text, a repeated key, a byte-order mark, an empty file and an unclosed
  // object.
  for (const char* bad : {"{\"a\":1} x", "{\"a\":1,\"a\":2}", "\xEF\xBB\xBF{}", "", "{"}) {
    ASSERT_TRUE(write_file_atomically(file, bad));
    EXPECT_EQ(read_json_file(file), std::nullopt) << bad;
  }
  // On Linux a folder can be opened for reading; it is the first read that fails.
  EXPECT_EQ(read_json_file(folder.path()), std::nullopt);  // a folder is unreadable as a file
}

TEST(Sha256Hex, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace elvast
