/*
 * Runs uploads against a real store in a temporary folder and checks the answers, the file on disk
 * and the exact refusals. The store cases go through one helper whose defaults make a valid
 * request, so each case changes only the argument it is about. The content type rules are tested
 * directly, without a store.
 */
#include "memory/store/uploaded_file.h"

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "core/sha256.h"
#include "memory/store/store_test_fixture.h"

namespace elvast::memory {
namespace {

class UploadedFileTest : public StoreTest {
 protected:
  // Leaving out the digest sends none, so the comparison is skipped unless a case supplies one.
  std::expected<Json, ApiError> upload(std::string_view bytes, std::string_view name = "a.txt",
                                       std::string_view type = "text/plain",
                                       std::optional<std::string> digest = std::nullopt) {
    return store_uploaded_file(*store_, bytes, name, type, digest);
  }
};

TEST_F(UploadedFileTest, StoresTheBytesUnderTheIdAndRecordsAReadyRow) {
  // The padded, mixed-case type shows the trimming and lowering, and the accented name must come
  // back unchanged.
  auto blob = upload("hello", "rapport é.pdf", " Application/PDF ");
  ASSERT_TRUE(blob) << blob.error().message;
  const std::string id = (*blob)["id"];
  EXPECT_EQ((*blob)["bytes"], 5);
  EXPECT_EQ((*blob)["mime"], "application/pdf");
  EXPECT_EQ((*blob)["fileName"], "rapport é.pdf");
  EXPECT_EQ((*blob)["state"], "ready");
  EXPECT_EQ((*blob)["sha256"], sha256_hex("hello"));
  // The file lies in a folder named after the first two characters of its id.
  EXPECT_EQ(*read_file_bytes(store_->files_folder() / id.substr(0, 2) / (id + ".bin")), "hello");
}

TEST_F(UploadedFileTest, SizeLimitIsInclusive) {
  // 33,554,432 bytes are accepted and one more is refused.
  EXPECT_TRUE(upload(std::string(kMaxUploadBytes, 'x')));
  EXPECT_EQ(upload(std::string(kMaxUploadBytes + 1, 'x')).error(),
            api_error(413, "Files uploaded to Memory can be at most 32 MiB for now."));
  EXPECT_EQ(upload("").error(), api_error(400, "Send the file\u2019s bytes."));
}

TEST_F(UploadedFileTest, FileNamesMayHoldAnythingButControlsAndSlashes) {
  std::string long_name;
  // 255 of these letters are 510 bytes in UTF-8, so this passes only while the limit counts
  // characters; one more makes 256.
  for (int i = 0; i < 255; ++i) long_name += "é";
  for (const std::string& name : {long_name, std::string("a:b*c?.txt")}) EXPECT_TRUE(upload("x", name)) << name;
  const ApiError refused = api_error(400, "Use a file name of up to 255 characters without slashes.");
  // Each name breaks one rule: length, slash, backslash, control character, emptiness.
  for (const std::string& name : {long_name + "é", std::string("a/b"), std::string("a\\b"), std::string("a\tb"),
                                  std::string("")}) {
    EXPECT_EQ(upload("x", name).error(), refused) << name;
  }
}

TEST(UploadContentType, KeepsOnlyPlainTypes) {
  EXPECT_EQ(upload_content_type(" image/PNG "), "image/png");
  EXPECT_EQ(upload_content_type("application/vnd.api+json"), "application/vnd.api+json");
  // In turn: a parameter, no slash, an empty type, an empty subtype, a second slash inside the
  // subtype, and no text.
  for (std::string_view declared : {"text/plain; charset=utf-8", "image", "/png", "image/", "a/b/c", ""}) {
    EXPECT_EQ(upload_content_type(declared), "application/octet-stream") << declared;
  }
}

TEST_F(UploadedFileTest, ASentDigestMustMatchInAnyCase) {
  const std::string digest = sha256_hex("abc");
  std::string upper = digest;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(upload("abc", "a", "", upper));
  const ApiError changed = api_error(400, "The file changed in transit. Send it again.");
  // The digest is compared without trimming, so a trailing space counts as a difference, and so
  // does an empty digest.
  EXPECT_EQ(upload("abc", "a", "", digest + " ").error(), changed);
  EXPECT_EQ(upload("abc", "a", "", "").error(), changed);
}

}  // namespace
}  // namespace elvast::memory
