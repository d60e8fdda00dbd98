/*
 * Checks record lookups, depth walks and the JSON form on rows inserted with plain SQL, which lets
 * a test set up foreign, trashed or damaged rows directly. The fixture's `add` fills fixed values
 * and takes further columns as SQL text, and `require` looks a record up inside a store read. The
 * last test needs no database and hands rows built in memory to record_depth_in_rows.
 */
#include "memory/store/memory_record.h"

#include <gtest/gtest.h>

#include "memory/store/store_test_fixture.h"
#include "memory/store/memory_blob.h"
#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

// Record rows written straight into a real store, for the readers to read.
class RecordRows : public StoreTest {
 protected:
  // The extra texts are pasted into the statement as they are, so each begins with a comma and
  // both list the same number of items, such as ",deleted_at" with ",'t'".
  void add(const std::string& record_id, const std::optional<std::string>& parent, std::string_view extra_columns = "",
           std::string_view extra_values = "", std::string_view account = "me") {
    auto lock = store_->lock();
    const auto sql = fmt::format(
        "INSERT INTO memory_records(id,account_id,type,title,parent_id,position,revision,created_at,updated_at,"
        "created_by,updated_by{}) VALUES (?,?,'page','T',?,'i','rev','2026-01-01T00:00:00.000Z',"
        "'2026-01-02T00:00:00.000Z','person','agent:x'{})",
        extra_columns, extra_values);
    ASSERT_TRUE(lock.connection().execute(sql, record_id, account, parent)) << sql;
  }

  std::expected<MemoryRecord, ApiError> require(std::string_view record_id) {
    return store_->read([&](DbConnection& c) { return require_record(*store_, c, record_id); });
  }

};

TEST_F(RecordRows, RequireRecordRefusesMalformedUnknownAndForeignIds) {
  const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  add(lower, std::nullopt);
  add(id(2), std::nullopt, "", "", "someone-else");
  ASSERT_TRUE(require(lower));
  // In order: the existing id in upper case, one character short, one too long, another account's
  // record, an id never added, and the empty string. All get the same answer, so the message gives
  // nothing away.
  for (const std::string& bad : {upper, lower.substr(1), lower + "0", id(2), id(3), std::string()}) {
    EXPECT_EQ(require(bad).error(), api_error(404, "Record not found in your Memory.")) << bad;
  }
}

TEST_F(RecordRows, TrashedRecordsAreReturnedButNotLive) {
  add(id(1), std::nullopt, ",deleted_at", ",'2026-02-01T00:00:00.000Z'");
  // Being in the trash does not stop require_record; refusing such a record is the separate step
  // below.
  const auto record = require(id(1));
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->is_live());
  EXPECT_EQ(require_not_trashed(*record).error(), api_error(409, "This record is in the trash. Restore it first."));
}

TEST_F(RecordRows, FreshPageJsonHasEveryKeyInByteOrder) {
  add(id(1), std::nullopt);
  // The record is a temporary, so this picks the overload that moves the texts out; a field moved
  // twice would show in the result.
  const auto json = store_->read([&](DbConnection& c) { return record_json(c, require_record(*store_, c, id(1)).value()); });
  ASSERT_TRUE(json);
  // Compared as text, since comparing Json objects would not show the order of keys. The empty
  // body, data, props and tags come from the table's defaults, as `add` does not set them.
  EXPECT_EQ(json_text(*json),
            R"({"blob":null,"body":"","createdAt":"2026-01-01T00:00:00.000Z","createdBy":"person","data":{},)"
            R"("deletedAt":null,"id":")" + id(1) +
                R"(","parentId":null,"position":"i","props":{},"revision":"rev","tags":[],"title":"T",)"
                R"("type":"page","updatedAt":"2026-01-02T00:00:00.000Z","updatedBy":"agent:x"})");
}

TEST_F(RecordRows, JsonOfForksDamagedTextAndFiles) {
  // No column list, so the values have to follow the table's columns in number and order.
  exec("INSERT INTO memory_blobs VALUES ('b1','me','b1/b1.bin','local',7,'text/plain','ab','a.txt','ready','t',NULL)");
  add(id(1), std::nullopt, ",forked_from,data,tags,blob_id", ",'" + id(9) + "','{broken','[\"x\"]','b1'");
  add(id(2), std::nullopt, ",forked_from,forked_at", ",'" + id(9) + "',42");
  const auto json_of = [&](int n) {
    return store_->read([&](DbConnection& c) { return record_json(c, require_record(*store_, c, id(n)).value()); }).value();
  };
  const Json first = json_of(1);
  EXPECT_EQ(first["forkedFrom"], (Json{{"id", id(9)}, {"seq", nullptr}}));
  // Damaged text turns only its own key into null; the rest of the record is still answered.
  EXPECT_TRUE(first["data"].is_null());
  EXPECT_EQ(first["tags"], Json::array({"x"}));
  EXPECT_EQ(first["blob"], Json::parse(R"({"bytes":7,"fileName":"a.txt","id":"b1","location":"local",)"
                                       R"("mime":"text/plain","sha256":"ab","state":"ready"})"));
  EXPECT_EQ(json_of(2)["forkedFrom"], (Json{{"id", id(9)}, {"seq", 42}}));
}

TEST_F(RecordRows, ARowWithAWrongStorageClassFailsTheRead) {
  add(id(1), std::nullopt);
  // SQLite stores text in an integer column when it cannot be converted, so the mismatch comes up
  // only when the row is read.
  exec("UPDATE memory_records SET forked_at='soon' WHERE id='" + id(1) + "'");
  const auto record = require(id(1));
  ASSERT_FALSE(record);
  // The row exists but cannot be read, which must not look like the 404 of a missing record.
  EXPECT_EQ(record.error().status, 500);
  EXPECT_TRUE(record.error().message.starts_with("Memory on this computer could not complete this ("));
}

TEST_F(RecordRows, DepthAndExistence) {
  add(id(0), std::nullopt);
  // Parents come first, because foreign keys are on and each parent_id must name a row that is
  // already there.
  for (int n = 1; n <= 40; ++n) add(id(n), id(n - 1));
  const auto depth_of = [&](int n) {
    return store_->read([&](DbConnection& c) { return record_depth(c, require_record(*store_, c, id(n)).value()); }).value();
  };
  EXPECT_EQ(depth_of(0), 0);
  EXPECT_EQ(depth_of(1), 1);
  EXPECT_EQ(depth_of(32), 32);
  // It has 40 ancestors, but the walk stops one past kMaxNesting.
  EXPECT_EQ(depth_of(40), 33);
  // A parent id that names no row ends the walk after that step (foreign keys
  // off for a moment to make such a row).
  exec("PRAGMA foreign_keys=OFF; UPDATE memory_records SET parent_id='" + id(99) + "' WHERE id='" + id(0) +
       "'; PRAGMA foreign_keys=ON;");
  // The steps are id(1), id(0) and the missing id(99); before the update the answer was 2.
  EXPECT_EQ(depth_of(2), 3);

  add(id(50), std::nullopt);
  add(id(51), id(50), ",deleted_at", ",'t'");
  store_->read([&](DbConnection& c) -> std::expected<void, ApiError> {
    // Compared with a bool rather than tested directly, because an expected that holds false is
    // itself true in a condition. A database error fails the comparison as well.
    EXPECT_EQ(record_id_exists(c, id(50)), true);
    EXPECT_EQ(record_id_exists(c, id(77)), false);
    EXPECT_EQ(has_live_children(c, id(50)), false);  // its only child is in the trash
    EXPECT_EQ(has_live_children(c, id(1)), true);
    return {};
  });
}

TEST(RecordDepthInRows, CountsWithinTheLoadedRows) {
  const auto row = [](std::string id, std::optional<std::string> parent) {
    MemoryRecord r;
    r.id = std::move(id);
    r.parent_id = std::move(parent);
    return r;
  };
  const MemoryRecord root = row("root", std::nullopt);
  // The rows a, b and c form a chain below the root, and x hangs from a parent that is not loaded.
  const std::vector<MemoryRecord> rows = {row("a", "root"), row("b", "a"), row("c", "b"), row("x", "elsewhere")};
  EXPECT_EQ(record_depth_in_rows(root, rows, rows[0]), 0);
  EXPECT_EQ(record_depth_in_rows(root, rows, rows[2]), 2);
  EXPECT_EQ(record_depth_in_rows(root, rows, rows[3]), 1);  // its parent is not among the rows
  // The root has no parent, so the walk never starts.
  EXPECT_EQ(record_depth_in_rows(root, rows, root), 0);
  std::vector<MemoryRecord> cycle = {row("p", "q"), row("q", "p")};
  // p and q name each other and never reach the root, so only the step limit ends the walk.
  EXPECT_EQ(record_depth_in_rows(root, cycle, cycle[0]), 65);
}

}  // namespace
}  // namespace elvast::memory
