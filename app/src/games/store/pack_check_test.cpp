/*
 * Runs check_pack over packs held in memory and compares the verdict as one line of text.
 * MemorySource plays the download, with a chosen step and an optional failure at its end, and
 * outcome turns the result into "passes" or "<kind>: <detail>". The cases cover a good pack, the
 * order of the checks, the cut at the signed size, and failures of the source and the destination.
 */
#include "games/store/pack_check.h"

#include <gtest/gtest.h>

#include "games/pack/test_signer.h"

namespace elvast {
namespace {

using testing::kRoom;

// Hands out the bytes `step` at a time, then fails when asked to.
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::string bytes, std::size_t step = kPackChunkBytes, bool fail_at_end = false)
      : bytes_(std::move(bytes)), step_(step), fail_at_end_(fail_at_end) {}
  // Gives 0 once all bytes are out, which check_pack takes as the end of the stream. With
  // fail_at_end_ that same call fails instead, so the bytes before it still arrive.
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    if (at_ == bytes_.size() && fail_at_end_) return std::unexpected("connection reset");
    const std::size_t count = std::min({step_, buffer.size(), bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, count, buffer.data());
    at_ += count;
    return count;
  }

 private:
  std::string bytes_;
  std::size_t step_;
  bool fail_at_end_;
  std::size_t at_ = 0;
};

// Takes the source by value, so each call reads from the start. Without `written` the writer stays
// empty and check_pack only checks.
std::string outcome(const pack::Manifest& manifest, MemorySource source, std::string* written = nullptr) {
  ChunkWriter writer;
  if (written) writer = [written](std::string_view chunk) -> std::expected<void, std::string> {
    written->append(chunk);
    return {};
  };
  auto checked = check_pack(manifest, kRoom, source, writer);
  if (checked) return "passes";
  return std::string(rejection_kind_name(checked.error().kind)) + ": " + checked.error().detail;
}

TEST(PackCheck, PassesAPackOfTheSignedSizeDigestAndEngine) {
  // 200000 bytes take three full chunks of 65536 and a last one of 3392.
  const std::string pack = testing::godot_pack(4, 7, 200000);
  const auto manifest = testing::room_manifest(1, pack);
  std::string copy;
  EXPECT_EQ(outcome(manifest, MemorySource(pack), &copy), "passes");
  EXPECT_EQ(copy, pack);
  // Gathered one byte at a time, the header is the same.
  EXPECT_EQ(outcome(manifest, MemorySource(pack, 1)), "passes");
}

TEST(PackCheck, ReportsTheFirstFailureInTheOrderOfTheChecks) {
  const std::string pack = testing::godot_pack(4, 7, 17120);
  std::string changed = pack;
  // One flipped bit past the header leaves size and header right, so only the digest can tell.
  changed[500] ^= 1;
  std::string lower_magic = pack;
  // The manifest for this one is made from the changed bytes, so size and digest pass and the
  // header check is reached.
  lower_magic.replace(0, 4, "gdpc");
  // One byte short of the 20 the header check asks for.
  const std::string short_file = pack.substr(0, 19);
  const struct {
    std::string bytes;
    pack::Manifest manifest;
    std::string expected;
  } cases[] = {
      {testing::godot_pack(4, 6), testing::room_manifest(1, testing::godot_pack(4, 6)),
       "incompatible: packed by engine 4.6, this player runs 4.7"},
      {testing::godot_pack(4, 70), testing::room_manifest(1, testing::godot_pack(4, 70)),
       "incompatible: packed by engine 4.70, this player runs 4.7"},
      {pack.substr(0, 1000), testing::room_manifest(1, pack), "corrupt: 1000 bytes instead of 17120"},
      {changed, testing::room_manifest(1, pack), "corrupt: contents do not match the signed digest"},
      {lower_magic, testing::room_manifest(1, lower_magic), "corrupt: not a Godot pack"},
      {short_file, testing::room_manifest(1, short_file), "corrupt: not a Godot pack"},
      {"", testing::room_manifest(1, "x"), "corrupt: 0 bytes instead of 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.manifest, MemorySource(c.bytes)), c.expected);
}

TEST(PackCheck, StopsAtTheChunkThatCrossesTheSignedSize) {
  const std::string pack = testing::godot_pack(4, 7, 3 * kPackChunkBytes);
  const auto manifest = testing::room_manifest(1, pack);
  std::string copy;
  // The pack fills exactly three chunks, so the extra byte arrives alone in a fourth. That one
  // takes the count to 196609, over the signed 196608, and is refused before it is written.
  EXPECT_EQ(outcome(manifest, MemorySource(pack + "!"), &copy),
            "corrupt: larger than the " + std::to_string(pack.size()) + " bytes it was signed for");
  EXPECT_EQ(copy, pack.substr(0, 3 * kPackChunkBytes));
}

TEST(PackCheck, ReadAndWriteFailuresAreUnavailable) {
  const std::string pack = testing::godot_pack(4, 7, 100);
  const auto manifest = testing::room_manifest(1, pack);
  // The first read gives 50 bytes and the second fails, so the short size is never judged.
  EXPECT_EQ(outcome(manifest, MemorySource(pack.substr(0, 50), kPackChunkBytes, true)),
            "unavailable: The download was interrupted (connection reset).");
  MemorySource source(pack);
  auto checked = check_pack(manifest, kRoom, source,
                            [](std::string_view) -> std::expected<void, std::string> { return std::unexpected("disk full"); });
  ASSERT_FALSE(checked);
  EXPECT_EQ(rejection_text(checked.error()), "Could not write to this computer's disk (disk full).");
}

}  // namespace
}  // namespace elvast
