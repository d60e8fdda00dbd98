/*
 * Exercises record updates through the public entry point: the order of the checks, the type
 * families, who counts as the writer of each field group, and the release of replaced files. Most
 * tests create records through the fixture, change them and then read back rows, events or files.
 * Some steps write to the database directly, to set up a state such as a trashed row, an event
 * logged elsewhere or a failing insert. Where a test repeats an update after a refusal, it relies
 * on the refused one having changed nothing.
 */
#include "memory/records/record_update.h"

#include <fstream>

#include "memory/records/memory_test_fixture.h"
#include "memory/store/memory_blob.h"

namespace elvast::memory {
namespace {

class UpdateTest : public MemoryTest {
 protected:
  // A ready stored file with its bytes on disk.
  std::string blob(int n) {
    // The number separates the files of one test: `blob(1)` gets `id(1001)`, `blob(2)` gets
    // `id(1002)`.
    const std::string blob_id = id(1000 + n);
    const std::string key = blob_storage_key(blob_id);
    std::filesystem::create_directories((store_->files_folder() / key).parent_path());
    std::ofstream(store_->files_folder() / key) << "bytes";
    // An ASSERT cannot be used here, as it returns without a value and this function returns a
    // string.
    EXPECT_TRUE(insert_blob(*store_, blob_id, key, 5, "image/png", std::string(64, 'a'), "shot.png"));
    return blob_id;
  }
};

TEST_F(UpdateTest, ChecksComeInOrderShapeTrashRevisionThenFields) {
  const std::string note = page("Note");
  const std::string stale = row(note).revision;
  // Gives the note a new revision, which makes the one saved above stale for the rest of the test.
  ASSERT_TRUE(update(note, Json{{"body", "x"}}));
  // The revision is stale as well, so the 400 shows that the keys are looked at first.
  EXPECT_EQ(update_record(*store_, note, Json{{"parentId", nullptr}}, stale, kPerson).error(),
            api_error(400, "Change the title, text, fields, properties, tags, block type or file."));
  // The type is invalid in these three calls, yet the revision errors win: fields are read only
  // after the revision has passed.
  EXPECT_EQ(update_record(*store_, note, Json{{"type", "nope"}}, std::nullopt, kPerson).error(),
            api_error(428, "Read the record before changing it, and send its revision."));
  EXPECT_EQ(update_record(*store_, note, Json{{"type", "nope"}}, "", kPerson).error().status, 428);
  EXPECT_EQ(update_record(*store_, note, Json{{"type", "nope"}}, stale, kPerson).error(),
            api_error(412, "This record changed. Read it again before saving."));
  // Only `deleted_at` is set and the revision sent next is still stale, so the 409 shows that the
  // trash check precedes the revision check.
  exec(fmt::format("UPDATE memory_records SET deleted_at='2026-01-01T00:00:00.000Z' WHERE id='{}'", note));
  EXPECT_EQ(update_record(*store_, note, Json{{"body", "y"}}, stale, kPerson).error(),
            api_error(409, "This record is in the trash. Restore it first."));
}

TEST_F(UpdateTest, TypesChangeOnlyWithinTheirFamily) {
  const std::string doc = page("Doc");
  const std::string bullet = block("bullet", "a", doc);
  const std::string nested = block("bullet", "b", bullet);
  // The bullet has a live child here, which is fine for a numbered item but blocks the change to a
  // divider below.
  ASSERT_TRUE(update(bullet, Json{{"type", "numbered"}}));
  EXPECT_EQ(update(block("paragraph", "p", doc), Json{{"type", "page"}}).error(),
            api_error(400, "A paragraph cannot become a page."));
  EXPECT_EQ(update(doc, Json{{"type", "folder"}}).error(), api_error(400, "A page cannot become a folder."));
  EXPECT_EQ(update(bullet, Json{{"type", "divider"}}).error(),
            api_error(409, "Move this block's children out before making it a divider."));
  // Any value in `deleted_at` makes the child count as trashed, so the divider is now allowed.
  exec(fmt::format("UPDATE memory_records SET deleted_at='x' WHERE id='{}'", nested));
  EXPECT_TRUE(update(bullet, Json{{"type", "divider"}}));

  const Json note = update(doc, Json{{"type", "note"}}).value();
  EXPECT_EQ(note["type"], "note");
  // No data was sent with the new type, so it was rebuilt from an empty object.
  EXPECT_EQ(note["data"], Json::object());
}

TEST_F(UpdateTest, SentKeysCountAsSetByTheWriter) {
  const std::string draft = create_id(Json{{"title", "Draft"}, {"body", "agent text"}}, kAgent);
  const auto created = parse_json_or_null(events(draft)[0].data);
  EXPECT_EQ(created["provenance"]["body"], false);

  // The text is the same as before, but a person sent it, and that alone turns the title and body
  // groups to true.
  const Json updated = update(draft, Json{{"title", "Draft"}, {"body", "agent text"}}).value();
  EXPECT_NE(updated["revision"], *events(draft)[0].revision);
  const auto history = events(draft);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].kind, "record.updated");
  EXPECT_EQ(history[1].base_revision, history[0].revision);
  const Json data = parse_json_or_null(history[1].data);
  EXPECT_FALSE(data.contains("approved"));
  // Data and placement were neither sent nor changed, so they keep the agent's false, and
  // `contentBy` stays "unreviewed" until every group is true.
  EXPECT_EQ(data["provenance"], (Json{{"body", true}, {"data", false}, {"placement", false}, {"title", true}}));
  EXPECT_EQ(data["contentBy"], "unreviewed");

  // Props and tags belong to no group; an agent's body change takes the group back.
  ASSERT_TRUE(update(draft, Json{{"tags", {"x"}}}, kAgent));
  EXPECT_EQ(last_event_data(draft)["provenance"]["body"], true);
  ASSERT_TRUE(update(draft, Json{{"body", "new"}}, kAgent));
  EXPECT_EQ(last_event_data(draft)["provenance"]["body"], false);
  // A person with a role is no person.
  ASSERT_TRUE(update(draft, Json{{"body", "newer"}}, Actor{.kind = "person", .role = "helper", .id = std::nullopt}));
  EXPECT_EQ(last_event_data(draft)["provenance"]["body"], false);
}

TEST_F(UpdateTest, TheNextWriteStartsFromTheNewestEventAsStored) {
  // Another process may log the record's newest event between two writes
  // here; its provenance counts, not that of the event written here last.
  const std::string note = create_id(Json{{"title", "Note"}, {"body", "mine"}});
  ASSERT_TRUE(update(note, Json{{"body", "mine too"}}));
  // The copy differs from the last event in one value, the body's provenance, so the final check
  // can tell which of the two events was used.
  Json elsewhere = last_event_data(note);
  elsewhere["provenance"]["body"] = false;
  // Takes the note's current revision, so the next update passes its revision check. The JSON goes
  // into a quoted SQL literal, so the texts in this test must contain no single quote.
  exec(fmt::format("INSERT INTO memory_events(id,account_id,record_id,kind,actor,revision,data,created_at) VALUES "
                   "('{}','{}','{}','record.updated','{{\"kind\":\"agent\"}}','{}','{}','2026-01-01T00:00:00.000Z')",
                   id(77), store_->account_id(), note, row(note).revision, elsewhere.dump()));
  // Changes the title only. The body's false can therefore come only from the inserted event,
  // since the one written before it says true.
  ASSERT_TRUE(update(note, Json{{"title", "Renamed"}}));
  EXPECT_EQ(last_event_data(note)["provenance"],
            (Json{{"body", false}, {"data", true}, {"placement", true}, {"title", true}}));
}

TEST_F(UpdateTest, ReplacingAFileReleasesItOnceNoRecordUsesIt) {
  const std::string first = blob(1), second = blob(2);
  const std::string image = create_id(Json{{"type", "image"}, {"title", "Shot"}, {"blobId", first}});
  const std::string copy = create_id(Json{{"type", "image"}, {"title", "Copy"}, {"blobId", first}});
  ASSERT_TRUE(update(image, Json{{"blobId", second}}));
  EXPECT_EQ(count("SELECT count(*) FROM memory_blobs"), 2);  // the copy still uses the first
  // Removes the last use of the first file, so both its row and its bytes go; before this, the
  // copy kept them.
  ASSERT_TRUE(update(copy, Json{{"blobId", second}}));
  EXPECT_EQ(count("SELECT count(*) FROM memory_blobs"), 1);
  EXPECT_FALSE(std::filesystem::exists(store_->files_folder() / blob_storage_key(first)));
  EXPECT_EQ(update(image, Json{{"blobId", nullptr}}).error(),
            api_error(400, "Upload the image first, then create its record with the blob ID."));
  EXPECT_EQ(update(image, Json{{"blobId", id(77)}}).error(), api_error(404, "Uploaded file not found in your Memory."));
  const std::string plain = page("Plain");
  // A page needs no file, so the null that an image refuses is accepted here.
  EXPECT_TRUE(update(plain, Json{{"blobId", nullptr}}));
}

TEST_F(UpdateTest, AFailureAfterTheFileIsReleasedLeavesTheFileAndTheRecordWhole) {
  const std::string first = blob(1), second = blob(2);
  const std::string image = create_id(Json{{"type", "image"}, {"title", "Shot"}, {"blobId", first}});
  // A page that mentions the new title makes the update rebuild its links
  // after the old file was released; that step is made to fail.
  create_id(Json{{"type", "page"}, {"title", "Mentions"}, {"body", "See [[Renamed shot]]."}});
  // Created after the mentioning page, so that page could still be stored. From here on, an insert
  // of a link aborts the transaction it is in.
  exec("CREATE TRIGGER forced_failure BEFORE INSERT ON memory_edges BEGIN SELECT RAISE(ABORT,'forced'); END;");
  // Both keys are needed: the new file causes the release, and the new title causes the relinking
  // that fails after it.
  const auto failed = update(image, Json{{"blobId", second}, {"title", "Renamed shot"}});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("forced"), std::string::npos) << failed.error().message;
  EXPECT_TRUE(std::filesystem::exists(store_->files_folder() / blob_storage_key(first)));
  EXPECT_EQ(row(image).blob_id, first);
  // Reading through the store shows that the blob's row came back with the rollback, not just that
  // its bytes stayed on disk.
  auto content = get_record_blob(*store_, image);
  ASSERT_TRUE(content) << content.error().message;
  EXPECT_TRUE(std::filesystem::exists(content->path));

  // Once the change commits, the file goes.
  exec("DROP TRIGGER forced_failure;");
  ASSERT_TRUE(update(image, Json{{"blobId", second}, {"title", "Renamed shot"}}));
  EXPECT_FALSE(std::filesystem::exists(store_->files_folder() / blob_storage_key(first)));
}

TEST_F(UpdateTest, FileRecordsAreFoundByNameMimeAndLinksByAddress) {
  create_id(Json{{"type", "image"}, {"title", "Shot"}, {"blobId", blob(3)}});
  create_id(Json{{"type", "link"}, {"title", "Site"}, {"data", {{"url", "https://example.org/zebra"}}}});
  // "png" is not in the title; it is found through the file label that is indexed with the
  // record's body. In the same way, "zebra" occurs only in the link's address.
  EXPECT_EQ(count("SELECT count(*) FROM memory_search WHERE memory_search MATCH 'shot AND png'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM memory_search WHERE memory_search MATCH 'zebra'"), 1);
}

}  // namespace
}  // namespace elvast::memory
