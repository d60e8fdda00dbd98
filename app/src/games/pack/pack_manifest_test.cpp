/*
 * Tests the manifest from signed bytes to verdict, then the file name rule and the texts of
 * rejections. `good_manifest` is the common start: tests of the reader alter its JSON text through
 * `manifest_with` and sign the result, while tests of the rules alter the struct and go straight
 * to `check_manifest`. This keeps values that cannot be read apart from values that can be read
 * but do not fit.
 */
#include "games/pack/pack_manifest.h"

#include <gtest/gtest.h>

#include "games/pack/test_signer.h"

namespace elvast {
namespace {

using testing::kRoom;
using testing::TestSigner;

// Passes each rule for `kRoom`, so a test that changes one field knows which rule refused it.
pack::Manifest good_manifest() {
  return pack::Manifest{1, "room", 3, "Third room", "4.7", 1, "room.pck", 17120, std::string(64, 'a')};
}

// Gives "passes" for an accepted manifest, so that both outcomes can be compared as plain strings.
std::string check_detail(const pack::Manifest& manifest) {
  auto checked = check_manifest(manifest, kRoom);
  if (checked) return "passes";
  EXPECT_EQ(checked.error().kind, RejectionKind::incompatible);
  return checked.error().detail;
}

TEST(PackManifest, ReadsTheSignedManifest) {
  TestSigner signer;
  const auto keys = parse_trusted_keys(signer.public_key_base64()).value();
  auto manifest = read_signed_manifest(keys, signer.envelope(testing::manifest_text(good_manifest())));
  ASSERT_TRUE(manifest) << manifest.error().detail;
  EXPECT_EQ(*manifest, good_manifest());
}

// A manifest text with one member's value replaced, or with `extra` added.
std::string manifest_with(std::string_view member, std::string_view value, std::string_view extra = "") {
  std::string text = testing::manifest_text(good_manifest());
  const std::string key = "\"" + std::string(member) + "\":";
  const auto at = text.find(key) + key.size();
  // The old value is taken to end at the first comma or brace, so it must contain neither. For
  // "format" the value runs from offset 10 to 11 in `{"format":1,`.
  const auto end = text.find_first_of(",}", at);
  text.replace(at, end - at, value);
  // Goes in just before the closing brace, so `extra` must bring its own leading comma.
  if (!extra.empty()) text.insert(text.size() - 1, extra);
  return text;
}

TEST(PackManifest, UnreadableSignedBytesAreIncompatible) {
  TestSigner signer;
  const auto keys = parse_trusted_keys(signer.public_key_base64()).value();
  // In order: an unknown member, a fraction, a negative number, 2^32 for a 32-bit field, a number
  // where text belongs, and "game" given twice. All are properly signed, so the refusal comes from
  // the reader.
  for (const std::string& text : {manifest_with("format", "1", R"(,"note":1)"), manifest_with("version", "1.5"),
                                  manifest_with("version", "-1"), manifest_with("format", "4294967296"),
                                  manifest_with("label", "3"), manifest_with("game", R"("room","game":"room")")}) {
    auto manifest = read_signed_manifest(keys, signer.envelope(text));
    ASSERT_FALSE(manifest) << text;
    EXPECT_EQ(manifest.error().kind, RejectionKind::incompatible);
    EXPECT_TRUE(manifest.error().detail.starts_with("manifest not understood (")) << manifest.error().detail;
  }
  // The largest 32-bit value can be read, although `check_manifest` would refuse it as a format.
  EXPECT_TRUE(read_signed_manifest(keys, signer.envelope(manifest_with("format", "4294967295"))));
}

TEST(PackManifest, ChecksTheRulesInOrder) {
  // Applies `change` to a fresh copy, so no case affects the next.
  const auto with = [](auto change) {
    pack::Manifest m = good_manifest();
    change(m);
    return check_detail(m);
  };
  EXPECT_EQ(check_detail(good_manifest()), "passes");
  // Two rules are broken here, and the earlier one is reported.
  EXPECT_EQ(with([](auto& m) { m.format = 2; m.game = "other"; }), "manifest format 2");
  EXPECT_EQ(with([](auto& m) { m.game = "Room"; }), "it is for the game Room");
  EXPECT_EQ(with([](auto& m) { m.engine = "4.6"; }), "made for engine 4.6, this player runs 4.7");
  EXPECT_EQ(with([](auto& m) { m.contract = 2; }), "launch contract 2, this player speaks 1");
  EXPECT_EQ(with([](auto& m) { m.version = 0; }), "version or label out of range");
  // Only zero is refused as a version; there is no upper limit.
  EXPECT_EQ(with([](auto& m) { m.version = UINT64_MAX; }), "passes");
  EXPECT_EQ(with([](auto& m) { m.label = ""; }), "passes");
  std::string eighty;
  // Ends as 160 bytes but 80 characters, so a limit counted in bytes would refuse it.
  for (int i = 0; i < 80; ++i) eighty += "\xc3\xa9";  // é, two bytes each
  EXPECT_EQ(with([&](auto& m) { m.label = eighty; }), "passes");
  EXPECT_EQ(with([&](auto& m) { m.label = eighty + "e"; }), "version or label out of range");
  EXPECT_EQ(with([](auto& m) { m.size = 1; }), "passes");
  // This is exactly `kMaxPackBytes`, 512 times 2^20; one byte more is refused below.
  EXPECT_EQ(with([](auto& m) { m.size = 536870912; }), "passes");
  EXPECT_EQ(with([](auto& m) { m.size = 0; }), "file name or size out of range");
  EXPECT_EQ(with([](auto& m) { m.size = 536870913; }), "file name or size out of range");
  EXPECT_EQ(with([](auto& m) { m.file = "room.PCK"; }), "file name or size out of range");
  // The digest is 64 times 'a', so the three cases isolate one upper-case digit, a length of 63
  // and a length of 65.
  EXPECT_EQ(with([](auto& m) { m.sha256[5] = 'A'; }), "digest is not SHA-256");
  EXPECT_EQ(with([](auto& m) { m.sha256.pop_back(); }), "digest is not SHA-256");
  EXPECT_EQ(with([](auto& m) { m.sha256 += "a"; }), "digest is not SHA-256");
}

TEST(PackManifest, PackFileNames) {
  // 60 letters and the four bytes of ".pck" reach the limit of 64 exactly; the name of 65 below is
  // one too long.
  const std::string sixty_four = std::string(60, 'a') + ".pck";
  for (std::string_view good : std::initializer_list<std::string_view>{"a.pck", "Room_2-final.v3.pck", sixty_four}) {
    EXPECT_TRUE(is_pack_file_name(good)) << good;
  }
  const std::string sixty_five = std::string(61, 'a') + ".pck";
  // The bytes of "é" fall outside the ASCII set, and "pck" is under the minimum length.
  for (std::string_view bad : std::initializer_list<std::string_view>{
           ".pck", "room.PCK", "room.pck.zip", "a/b.pck", "a b.pck", sixty_five, "r\xc3\xa9.pck", ".room.pck", "pck"}) {
    EXPECT_FALSE(is_pack_file_name(bad)) << bad;
  }
}

TEST(Rejection, SentencesByKind) {
  EXPECT_EQ(rejection_text({RejectionKind::signature, "manifest does not match its signature"}),
            "The signature did not verify: manifest does not match its signature.");
  EXPECT_EQ(rejection_text({RejectionKind::incompatible, "it is for the game x"}),
            "This pack does not fit this player: it is for the game x.");
  EXPECT_EQ(rejection_text({RejectionKind::corrupt, "not a Godot pack"}), "The download is damaged: not a Godot pack.");
  EXPECT_EQ(rejection_text({RejectionKind::failed_to_start, "no answer within 45 seconds"}),
            "The pack did not start: no answer within 45 seconds.");
  // An `unavailable` detail is already a whole sentence with its full stop, so nothing is put
  // around it.
  EXPECT_EQ(rejection_text({RejectionKind::unavailable, "The download was interrupted (reset)."}),
            "The download was interrupted (reset).");
  // The JSON carries the hyphenated kind name and the bare detail, not the sentence shown to a
  // person.
  EXPECT_EQ(rejection_json({RejectionKind::failed_to_start, "x"}).dump(), R"({"detail":"x","kind":"failed-to-start"})");
}

}  // namespace
}  // namespace elvast
