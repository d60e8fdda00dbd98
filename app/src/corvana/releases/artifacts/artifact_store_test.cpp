/*
 * Runs the artifact store against folders on disk. The tests write a build tree, package it with
 * store_release_files, then look at the blob folder and the returned artifact to see what was
 * kept. Blobs are files named by the SHA-256 of their content, so a test can find one, swap its
 * bytes or put something foreign beside it. Later calls are then expected to succeed or to answer
 * with an exact message or status.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "corvana/releases/artifacts/artifact_store.h"
#include "corvana/releases/files/release_files_test_support.h"
#include "corvana/releases/records/artifact_manifest.h"
#include "corvana/store/store_test_fixture.h"

namespace fs = std::filesystem;

namespace elvast::corvana {
namespace {

class ArtifactStoreTest : public testing::StoreTest {
 protected:
  fs::path build() const { return folder_.path() / "build"; }
  fs::path blobs() const { return artifact_blob_folder(root()); }

  void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::size_t blob_count() const {
    // The blob folder may not exist yet, and a directory_iterator on a missing folder throws. The
    // lock test counts blobs when nothing was ever stored.
    if (!fs::exists(blobs())) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(blobs()), fs::directory_iterator()));
  }

  // Turns success into the word "accepted", so a call that wrongly succeeds shows up as a readable
  // mismatch instead of a read of a missing error.
  std::string refusal(const auto& result) { return result ? std::string("accepted") : result.error().message; }
};

TEST_F(ArtifactStoreTest, PackagingStoresEachContentOnceAndIsRepeatable) {
  write(build() / "index.html", "<p>same</p>");
  write(build() / "copy.html", "<p>same</p>");
  write(build() / "app.js", "run()");
  const auto first = store_release_files(store(), build());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->manifest.size(), 3u);
  // Three paths but two distinct contents: index.html and copy.html share one blob.
  EXPECT_EQ(blob_count(), 2u);
  EXPECT_TRUE(fs::exists(root() / "release-storage.lock"));

  const auto second = store_release_files(store(), build());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(blob_count(), 2u);

  EXPECT_EQ(read_stored_file(root(), *first, "app.js"), "run()");
  EXPECT_TRUE(check_artifact_present(root(), *first));
  EXPECT_EQ(refusal(read_stored_file(root(), *first, "APP.js")), "That file is not in this release.");
  EXPECT_EQ(refusal(read_stored_file(root(), *first, "a/../app.js")), "Use a relative path inside the project.");
}

TEST_F(ArtifactStoreTest, TheCapCountsStoredFilesAndOnlyNewContent) {
  write(build() / "old.txt", "stored already");
  ASSERT_TRUE(store_release_files(store(), build()));
  // A sparse filler brings the folder to 268,435,000 bytes with what is stored.
  const auto filler = blobs() / "filler";
  write(filler, "");
  // "stored already" is 14 bytes, so the filler becomes 268,434,986. The 456 new bytes below then
  // reach exactly 268,435,456 (256 MiB), which is accepted, and a single further byte is refused.
  fs::resize_file(filler, 268435000 - std::string_view("stored already").size());

  write(build() / "new.txt", std::string(456, 'n'));
  EXPECT_TRUE(store_release_files(store(), build()));
  write(build() / "more.txt", std::string(1, 'm'));
  EXPECT_EQ(store_release_files(store(), build()).error().status, 507);
  fs::remove(build() / "more.txt");
  EXPECT_TRUE(store_release_files(store(), build())) << "what is stored already adds nothing";
}

TEST_F(ArtifactStoreTest, AnotherHolderOfTheStorageLockIsRefusedAtOnce) {
  write(build() / "index.html", "x");
  fs::create_directories(root());
  auto held = lock_release_storage(root());
  ASSERT_TRUE(held);
  EXPECT_EQ(refusal(store_release_files(store(), build())), "Another release storage operation is active. Retry shortly.");
  // The refusal comes before any blob is written.
  EXPECT_EQ(blob_count(), 0u);
}

TEST_F(ArtifactStoreTest, AnUnusableLockFileIs503) {
  write(build() / "index.html", "x");
  // A folder standing where the lock file belongs cannot be opened as that file.
  fs::create_directories(root() / "release-storage.lock");
  const auto refused = store_release_files(store(), build());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 503);
  EXPECT_TRUE(refused.error().message.starts_with("Memory on this computer could not reach its files ("));
}

TEST_F(ArtifactStoreTest, ForeignEntriesAndDamagedBlobsAreRefused) {
  write(build() / "index.html", "<p>hello</p>");
  const auto artifact = store_release_files(store(), build());
  ASSERT_TRUE(artifact);

  fs::create_directory(blobs() / "stray");
  EXPECT_EQ(refusal(store_release_files(store(), build())), kUnsafeReleaseContent);
  fs::remove(blobs() / "stray");

  const auto blob = blobs() / sha256_hex("<p>hello</p>");
  // The replacement has the same length, so a size comparison would pass and the digest has to
  // reveal the change.
  write(blob, "<p>HELLO</p>");
  EXPECT_EQ(refusal(read_stored_file(root(), *artifact, "index.html")), kUnsafeReleaseContent);
  EXPECT_EQ(refusal(check_artifact_present(root(), *artifact)), kUnsafeReleaseContent);
  EXPECT_EQ(refusal(store_release_files(store(), build())), kUnsafeReleaseContent);

  fs::remove(blob);
  EXPECT_EQ(refusal(check_artifact_present(root(), *artifact)), kUnsafeReleaseContent);
}

}  // namespace
}  // namespace elvast::corvana
