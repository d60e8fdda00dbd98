/*
 * Exercises the sealer with real key files: creation and reuse of the key, a start by several
 * threads at once, the kind of error for each sort of changed or shortened input, and the refusal
 * of unsuitable key files. The exact offsets and sentences of the sealer are checked, so a change
 * of layout or wording must be made here too.
 */
#include "platform/sealer.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/test_folder.h"

namespace elvast {
namespace {

TEST(Sealer, SealsAndUnsealsUnderAKeyCreatedOnFirstUse) {
  TempFolder folder;
  auto key_file = folder / "config" / "app.id" / "seal.key";
  auto sealer = Sealer::open(key_file);
  ASSERT_TRUE(sealer) << sealer.error().message;
  EXPECT_EQ(file_mode(key_file), 0600u);
  EXPECT_EQ(file_mode(key_file.parent_path()), 0700u);
  EXPECT_EQ(std::filesystem::file_size(key_file), 32u);

  // An empty content, a text, and bytes with a NUL in front, whose length of 3 must be given
  // explicitly.
  for (std::string plain : {std::string(), std::string("{\"token\":\"secret\"}"), std::string("\0\xff\x01", 3)}) {
    auto sealed = sealer->seal(plain);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->find("secret"), std::string::npos);
    EXPECT_EQ(sealer->unseal(*sealed), plain);
    // A fresh nonce each time: equal contents never seal alike.
    EXPECT_NE(sealer->seal(plain), sealed);
    // The key file is reused, not replaced.
    EXPECT_EQ(Sealer::open(key_file)->unseal(*sealed), plain);
  }
}

// Eight threads stand in for processes, each filling its own slot. Had two of them kept different
// keys, unsealing the first one's bytes would fail with `other_key`.
TEST(Sealer, ProcessesStartingAtOnceAgreeOnOneKey) {
  TempFolder folder;
  auto key_file = folder / "app.id" / "seal.key";
  std::vector<std::optional<Sealer>> sealers(8);
  std::vector<std::thread> threads;
  for (auto& slot : sealers) {
    threads.emplace_back([&] { slot.emplace(*Sealer::open(key_file)); });
  }
  for (auto& thread : threads) thread.join();
  auto sealed = sealers.front()->seal("shared");
  for (auto& sealer : sealers) EXPECT_EQ(sealer->unseal(*sealed), "shared");
  // One entry means that the temporary files of winners and losers alike were removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(key_file.parent_path()), {}), 1);
}

TEST(Sealer, BytesSealedUnderAnotherKeyOrChangedDoNotOpen) {
  TempFolder folder;
  auto mine = Sealer::open(folder / "mine" / "seal.key");
  auto theirs = Sealer::open(folder / "theirs" / "seal.key");
  ASSERT_TRUE(mine && theirs);
  auto sealed = *theirs->seal("tokens");
  auto other = mine->unseal(sealed);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, SealError::Kind::other_key);
  EXPECT_EQ(other.error().message, "These bytes were sealed for another user or computer and cannot be opened here.");

  struct Change {
    std::size_t offset;  // the byte flipped (header 0-24, content, tag)
    SealError::Kind kind;
  };
  sealed = *mine->seal("tokens");
  // Offset 4 turns version 1 into 0, which also counts as a format not read here. Offset 5 begins
  // the key identifier, 13 the nonce (4 + 1 + 8) and 25 the ciphertext. Neither nonce nor content
  // has a check of its own, so only the tag reveals those changes.
  for (auto [offset, kind] : {Change{0, SealError::Kind::not_sealed}, Change{4, SealError::Kind::newer_format},
                              Change{5, SealError::Kind::other_key}, Change{13, SealError::Kind::damaged},
                              Change{25, SealError::Kind::damaged}, Change{sealed.size() - 1, SealError::Kind::damaged}}) {
    auto changed = sealed;
    changed[offset] = static_cast<char>(changed[offset] ^ 0x01);
    auto result = mine->unseal(changed);
    ASSERT_FALSE(result) << offset;
    EXPECT_EQ(result.error().kind, kind) << offset;
  }
  // The sealed text has 25 + 6 + 16 = 47 bytes. Lengths 0 and 3 lack the magic and 24 is below the
  // minimum of 41. 46 passes the length check but shifts the tag by one byte, so authentication
  // fails.
  for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{24}, sealed.size() - 1}) {
    auto result = mine->unseal(std::string_view(sealed).substr(0, length));
    ASSERT_FALSE(result) << length;
    EXPECT_EQ(result.error().kind, length < 5 ? SealError::Kind::not_sealed : SealError::Kind::damaged) << length;
  }
  EXPECT_EQ(mine->unseal(sealed), "tokens");
}

TEST(Sealer, KeyFileOthersCanReadOrOfTheWrongSizeIsRefused) {
  TempFolder folder;
  auto key_file = folder / "app.id" / "seal.key";
  ASSERT_TRUE(Sealer::open(key_file));
  ::chmod(key_file.c_str(), 0644);
  auto open = Sealer::open(key_file);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().kind, SealError::Kind::key);
  EXPECT_EQ(open.error().message, "The sealing key " + key_file.string() +
                                      " is open to other users; it must belong to this user with mode 600.");

  ::chmod(key_file.c_str(), 0600);
  // The mode is put right first, because it is checked before the size and would hide this error.
  std::filesystem::resize_file(key_file, 31);
  open = Sealer::open(key_file);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message,
            "The sealing key " + key_file.string() + " is damaged (it must hold exactly 32 bytes).");
}

// The lookup is passed in, so the result does not depend on the environment of the test run.
TEST(Sealer, UserKeyFileLivesInTheConfigFolder) {
  auto environment = [](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_CONFIG_HOME") return "/tmp/config";
    return std::nullopt;
  };
  EXPECT_EQ(user_seal_key_file("app.id", environment), std::filesystem::path("/tmp/config/app.id/seal.key"));
}

}  // namespace
}  // namespace elvast
