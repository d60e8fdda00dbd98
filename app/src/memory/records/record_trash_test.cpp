/*
 * Exercises trashing, restoring and purging records against the fixture's store. Each test builds
 * a small tree of records, puts part of it in the trash, and then checks the answers, the rows and
 * the logged events. Much depends on which record is the root of a deletion: records taken along
 * are marked with the root's id and come back or disappear through it, while a record trashed
 * earlier by itself keeps its own state.
 */
#include "memory/records/record_trash.h"

#include <fstream>

#include "memory/links/manual_links.h"
#include "memory/records/memory_test_fixture.h"
#include "memory/store/memory_blob.h"
#include "memory/views/saved_views.h"

namespace elvast::memory {
namespace {

class TrashTest : public MemoryTest {
 protected:
  std::expected<Json, ApiError> trash(const std::string& record_id, const Actor& actor = kPerson) {
    // The revision is read just before the call, so a refusal seen through this helper has another
    // cause than the revision check.
    return delete_record(*store_, record_id, row(record_id).revision, actor);
  }
};

TEST_F(TrashTest, TrashingTakesTheLiveSubtreeAlongAndRestoringBringsItBack) {
  const std::string doc = page("Doc");
  const std::string first = block("bullet", "a", doc);
  const std::string nested = block("bullet", "b", first);
  const std::string loose = block("paragraph", "trashed before", doc);
  // Trashed on its own before its page, so it does not count as taken along: the 2 expected in
  // `inside` below are `first` and `nested`.
  ASSERT_TRUE(trash(loose));
  const MemoryRecord before = row(nested);

  // Both refusals must leave the page live, or the `trash(doc)` that follows would answer 409.
  EXPECT_EQ(delete_record(*store_, doc, std::nullopt, kPerson).error().status, 428);
  EXPECT_EQ(delete_record(*store_, doc, "stale", kPerson).error().status, 412);
  const Json report = trash(doc).value();
  EXPECT_EQ(report["inside"], 2);
  EXPECT_EQ(report["revision"], row(doc).revision);
  EXPECT_EQ(row(nested).deleted_at, report["deletedAt"].get<std::string>());
  EXPECT_EQ(row(nested).trashed_with, doc);
  EXPECT_EQ(row(nested).updated_at, before.updated_at);
  EXPECT_FALSE(row(loose).trashed_with);
  EXPECT_EQ(trash(doc).error(), api_error(409, "This record is in the trash. Restore it first."));
  EXPECT_EQ(last_event_data(doc)["inside"], 2);
  EXPECT_EQ(last_event_data(nested)["with"], doc);

  const Json listed = list_trash(*store_).value();
  // The two entries are the roots `doc` and `loose`; the blocks that went along with `doc` have
  // none of their own.
  ASSERT_EQ(listed["records"].size(), 2u);
  EXPECT_EQ(listed["records"][0]["id"], doc);

  // Two different refusals: `nested` was taken along by `doc`, while `loose` is a root itself but
  // sits in a page that is still in the trash.
  EXPECT_EQ(restore_record(*store_, nested, kPerson).error(), api_error(409, "Restore the record this was deleted with."));
  EXPECT_EQ(restore_record(*store_, loose, kPerson).error(), api_error(409, "Restore the page this block belongs to first."));
  const Json restored = restore_record(*store_, doc, kPerson).value();
  EXPECT_EQ(restored["deletedAt"], nullptr);
  EXPECT_FALSE(row(nested).deleted_at);
  EXPECT_TRUE(row(loose).deleted_at);  // trashed for a reason of its own
  EXPECT_EQ(restore_record(*store_, doc, kPerson).error(), api_error(409, "This record is not in the trash."));
  // Descendants' events come first, deepest first, the root's last.
  auto lock = store_->lock();
  const auto kinds = query_text_column(lock.connection(),
                                       "SELECT record_id FROM memory_events WHERE kind='record.restored' ORDER BY seq")
                         .value();
  EXPECT_EQ(kinds, (std::vector<std::string>{nested, first, doc}));
}

TEST_F(TrashTest, RestoringFindsAPlaceWhenTheOldOneIsGone) {
  const std::string folder = create_id(Json{{"type", "folder"}, {"title", "Box"}});
  const std::string top = page("Top");
  const std::string doc = page("Doc", folder);
  // The page is trashed before its folder, which makes it a root of its own. In the other order it
  // would go along with the folder and could not be restored by itself.
  ASSERT_TRUE(trash(doc));
  ASSERT_TRUE(trash(folder));
  const Json restored = restore_record(*store_, doc, kPerson).value();
  EXPECT_EQ(restored["parentId"], nullptr);
  EXPECT_GT(restored["position"].get<std::string>(), row(top).position);
  // The person's restore moved it without approval: placement is not theirs.
  EXPECT_EQ(last_event_data(doc)["provenance"]["placement"], false);
}

TEST_F(TrashTest, PurgeDeletesForGoodButKeepsTheHistoryBlanked) {
  const std::string blob_id = id(500);
  const std::string key = blob_storage_key(blob_id);
  std::filesystem::create_directories((store_->files_folder() / key).parent_path());
  // The purge is expected to remove the blob row and the file on disk, so the test sets up both.
  std::ofstream(store_->files_folder() / key) << "bytes";
  ASSERT_TRUE(insert_blob(*store_, blob_id, key, 5, "image/png", std::string(64, 'a'), "a.png"));
  const std::string doc = page("Doc");
  const std::string image = create_id(Json{{"type", "image"}, {"title", "I"}, {"blobId", blob_id}, {"parentId", doc}});
  const std::string shared = create_id(Json{{"type", "image"}, {"title", "Shared"}, {"blobId", blob_id}});
  const std::string other = page("Other");
  ASSERT_TRUE(create_link(*store_, Json{{"sourceId", doc}, {"targetId", other}}, kPerson));
  ASSERT_TRUE(save_view(*store_, Json{{"name", "v"}, {"layout", "list"}, {"scope", doc}}, std::nullopt));

  EXPECT_EQ(purge_record(*store_, doc, kPerson).error(), api_error(409, "Only records in the trash can be deleted for good."));
  ASSERT_TRUE(trash(doc));
  // The image went into the trash with `doc`, so it cannot be purged apart from it.
  EXPECT_EQ(purge_record(*store_, image, kPerson).error().status, 409);
  // The count includes the root: `doc` and its image make 2, which leaves the rows of `Shared` and
  // `Other`.
  EXPECT_EQ(purge_record(*store_, doc, kPerson).value(), (Json{{"id", doc}, {"purged", 2}}));
  EXPECT_EQ(count("SELECT count(*) FROM memory_records"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM memory_edges"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM memory_views"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM memory_blobs"), 1);  // still used by Shared
  const auto history = events(doc);
  EXPECT_EQ(history.back().kind, "record.purged");
  EXPECT_EQ(parse_json_or_null(history.back().data), (Json{{"purged", true}, {"records", 2}}));
  // The creation event is still there, but its data has been replaced by the bare marker.
  EXPECT_EQ(history.front().data, R"({"purged":true})");

  // `Shared` is the last record using the blob, so purging it takes the blob row and the file too.
  ASSERT_TRUE(trash(shared));
  ASSERT_TRUE(purge_record(*store_, shared, kPerson));
  EXPECT_EQ(count("SELECT count(*) FROM memory_blobs"), 0);
  EXPECT_FALSE(std::filesystem::exists(store_->files_folder() / key));
}

}  // namespace
}  // namespace elvast::memory
