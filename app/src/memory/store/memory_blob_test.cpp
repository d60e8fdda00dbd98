/*
 * Checks stored files against a real store, where each one is bytes on disk plus a memory_blobs
 * row. The fixture's helpers put a file in place, insert records that may name it, and run a
 * release, so a test can arrange who names a blob and then look at both disk and table. States
 * that need another account or a trashed record are set with plain SQL on the rows.
 */
#include "memory/store/memory_blob.h"

#include <gtest/gtest.h>

#include <fstream>

#include "memory/store/store_test_fixture.h"

namespace elvast::memory {
namespace {

// The first two characters become the folder of the storage key, so this blob is kept under 3f/.
constexpr std::string_view kBlob = "3f2a6c1e-9b7d-4e2f-8a1b-2c3d4e5f6a7b";
constexpr std::string_view kRecord = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kFork = "1f8fad5b-d9cb-469f-a165-70867728950e";

class StoredFiles : public StoreTest {
 protected:
  // What an upload does: the bytes moved into place, then the row.
  Json upload(std::string_view blob_id, std::string_view bytes) {
    const auto key = blob_storage_key(blob_id);
    // The key has a folder part and an ofstream creates no folders, so the parent has to exist
    // before the write.
    std::filesystem::create_directories((store_->files_folder() / key).parent_path());
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // row naming the file is inserted.
    std::ofstream(store_->files_folder() / key, std::ios::binary) << bytes;
    auto blob = insert_blob(*store_, blob_id, key, static_cast<std::int64_t>(bytes.size()), "text/plain",
                            std::string(64, 'c'), "notes.txt");
    // EXPECT, because ASSERT needs a function returning void; a failed insert is reported and the
    // caller gets a null Json.
    EXPECT_TRUE(blob) << blob.error().message;
    return blob.value_or(Json());
  }

  // Without a blob_id the column is NULL, which makes a file record that has no file. A failed
  // ASSERT leaves only this helper, and the test goes on.
  void add_record(std::string_view id, std::optional<std::string_view> blob_id, std::string_view account = "me") {
    auto lock = store_->lock();
    ASSERT_TRUE(lock.connection().execute(
        "INSERT INTO memory_records(id,account_id,type,title,position,blob_id,revision,created_at,updated_at,"
        "created_by,updated_by) VALUES (?,?,'file','F','i',?,'rev-1','t','t','person','person')",
        id, account, blob_id));
  }

  // Paths gathered during the write are removed only once it has succeeded, so a failed write
  // leaves the bytes in place.
  std::expected<void, ApiError> release(std::string_view blob_id) {
    std::vector<std::filesystem::path> released;
    auto done = store_->write([&](DbConnection& c) {
      return release_unreferenced_blob(*store_, c, std::vector<std::string>{std::string(blob_id)}, released);
    });
    if (done) remove_released_files(released);
    return done;
  }

  std::filesystem::path blob_path(std::string_view blob_id) {
    return store_->files_folder() / blob_storage_key(blob_id);
  }

};

TEST_F(StoredFiles, UploadRowAndKey) {
  EXPECT_EQ(blob_storage_key(kBlob), "3f/" + std::string(kBlob) + ".bin");
  const Json blob = upload(kBlob, "hello");
  // The comparison is exact, so an extra key such as the storage key or the account would fail it
  // too.
  EXPECT_EQ(blob, (Json{{"bytes", 5},  {"fileName", "notes.txt"}, {"id", kBlob},      {"location", "local"},
                        {"mime", "text/plain"}, {"sha256", std::string(64, 'c')}, {"state", "ready"}}));
  const auto content = get_blob(*store_, kBlob);
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_EQ(content->bytes, "hello");
  EXPECT_EQ(content->blob, blob);
  EXPECT_EQ(get_blob(*store_, "no-such-blob").error(), api_error(404, "Uploaded file not found in your Memory."));
}

TEST_F(StoredFiles, GetBlobReadsOnlyTheStoresAccountAndReportsAMissingFile) {
  upload(kBlob, "hello");
  exec("UPDATE memory_blobs SET account_id='someone-else'");
  EXPECT_EQ(get_blob(*store_, kBlob).error(), api_error(404, "Uploaded file not found in your Memory."));
  // Back in the store's account, so the next failure can only come from the missing file.
  exec("UPDATE memory_blobs SET account_id='me'");
  std::filesystem::remove(blob_path(kBlob));
  const auto missing = get_blob(*store_, kBlob);
  EXPECT_EQ(missing.error().status, 503);
  // The words in parentheses are the system's text for ENOENT, so this expectation depends on the
  // platform's wording.
  EXPECT_EQ(missing.error().message, "Memory on this computer could not reach its files (No such file or directory).");
}

TEST_F(StoredFiles, RecordBlobForDownload) {
  upload(kBlob, "hello");
  add_record(kRecord, kBlob);
  add_record(kFork, std::nullopt);
  const auto served = get_record_blob(*store_, kRecord);
  ASSERT_TRUE(served) << served.error().message;
  EXPECT_EQ(served->revision, "rev-1");
  EXPECT_EQ(served->path, blob_path(kBlob));
  EXPECT_EQ(served->blob["id"], kBlob);

  // No WHERE clause: both records go to the trash, so the 409 for kFork below is also about a
  // trashed record.
  exec("UPDATE memory_records SET deleted_at='t'");
  EXPECT_TRUE(get_record_blob(*store_, kRecord));  // a trashed record is still served
  EXPECT_EQ(get_record_blob(*store_, kFork).error(), api_error(409, "This record has no file."));
  EXPECT_EQ(get_record_blob(*store_, "nope").error(), api_error(404, "Record not found in your Memory."));
  std::filesystem::remove(blob_path(kBlob));
  // The path exists again, so a bare existence check would not be enough to give the 422.
  std::filesystem::create_directory(blob_path(kBlob));  // a folder is no stored file
  EXPECT_EQ(get_record_blob(*store_, kRecord).error(), api_error(422, "This file is unavailable. Upload it again."));
}

// Two records share one blob. It is released while a live and a trashed record name it, then the
// trashed one alone, then none, and only the last release removes the file.
TEST_F(StoredFiles, ReleaseKeepsBlobsStillNamedAndRemovesTheRest) {
  upload(kBlob, "hello");
  add_record(kRecord, kBlob);
  add_record(kFork, kBlob);
  exec(fmt::format("UPDATE memory_records SET deleted_at='t' WHERE id='{}'", kFork));

  ASSERT_TRUE(release(kBlob));
  EXPECT_TRUE(std::filesystem::exists(blob_path(kBlob)));
  exec(fmt::format("DELETE FROM memory_records WHERE id='{}'", kRecord));
  ASSERT_TRUE(release(kBlob));  // the trashed copy still names it
  EXPECT_TRUE(std::filesystem::exists(blob_path(kBlob)));

  exec(fmt::format("DELETE FROM memory_records WHERE id='{}'", kFork));
  ASSERT_TRUE(release(kBlob));
  EXPECT_FALSE(std::filesystem::exists(blob_path(kBlob)));
  EXPECT_EQ(get_blob(*store_, kBlob).error().status, 404);
  EXPECT_TRUE(release(kBlob));  // an id with no row is released silently
}

TEST_F(StoredFiles, ReleaseIgnoresAFileAlreadyGoneAndFindsReadyBlobs) {
  upload(kBlob, "hello");
  std::filesystem::remove(blob_path(kBlob));
  EXPECT_TRUE(release(kBlob));
  // The release dropped the row although its file was already gone, and the same id is now
  // inserted again.
  upload(kBlob, "again");
  store_->read([&](DbConnection& c) -> std::expected<void, ApiError> {
    EXPECT_EQ(find_ready_blob(c, kBlob, "me").value(), std::optional<std::string>(kBlob));
    // No match is a successful answer holding nullopt; had the lookup failed, value() would throw
    // and fail the test.
    EXPECT_EQ(find_ready_blob(c, kBlob, "someone-else").value(), std::nullopt);
    return {};
  });
}

}  // namespace
}  // namespace elvast::memory
