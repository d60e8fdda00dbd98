/*
 * Runs the branch functions against a real store in a temporary folder and checks results and
 * errors. Where a test needs a damaged row, it writes to the table through the store's connection,
 * with or without a matching fingerprint, and then reads through the public functions. The limits
 * are reached with actual rows and one large blob.
 */
#include "memory/app_data/app_branches.h"

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "core/temp_folder.h"
#include "db/db_query.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {
namespace {

class AppBranchesTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = open_memory_store(data_ / "memory", "acct").value(); }

  // Holds the store's lock for the one statement and releases it on return, before the test calls
  // the store again. A failed ASSERT ends this helper, not the test.
  void sql(std::string_view text) {
    auto held = store_->lock();
    ASSERT_TRUE(held.connection().execute_batch(text));
  }

  // Members are destroyed in reverse order, so the store pointer goes before the folder its files
  // are in.
  TempFolder data_;
  std::shared_ptr<MemoryStore> store_;
};

TEST_F(AppBranchesTest, CopiesReplaceUnderTheirRevisionAndAreFoundByIdAlone) {
  auto empty = fork_app_branch(*store_, "p1", std::nullopt, "Data", "release");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_FALSE(empty->parent_branch_id);
  Branch changed = *empty;
  changed.records["notes.n1"] = Json{{"text", "kept"}};
  auto stored = write_app_branch(*store_, "p1", changed.id, changed.revision, changed.records);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_NE(stored->revision, empty->revision);
  // A writer holding the old revision is refused and changes nothing.
  changed.records["notes.n2"] = Json::object();
  // changed still carries the revision of the empty branch, which the first write replaced.
  EXPECT_EQ(write_runtime_branch(*store_, changed).error(),
            api_error(409, "These records changed. Read the current revision before saving."));

  auto copy = fork_app_branch(*store_, "p1", empty->id, std::string(130, 'x'), "scratch");
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_EQ(copy->parent_branch_id, empty->id);
  EXPECT_EQ(copy->records, stored->records);
  EXPECT_EQ(copy->baseline, stored->records);
  EXPECT_EQ(copy->name.size(), kAppBranchNameChars);
  EXPECT_EQ(find_app_branch(*store_, copy->id).value(), *copy);
  // The source is looked up under p2, where it has no row, so the fork ends in the 404 of
  // read_app_branch.
  EXPECT_EQ(fork_app_branch(*store_, "p2", empty->id, "", "release").error().status, 404);
  EXPECT_EQ(find_app_branch(*store_, "nope").error(), api_error(404, "That application data branch is not in this Memory."));
  EXPECT_EQ(serialize_branch(*copy)["parentBranchId"], empty->id);
  EXPECT_EQ(serialize_branch(*empty)["parentBranchId"], nullptr);
}

TEST_F(AppBranchesTest, RowsChangedOutsideAreRefusedAndLeftAsFound) {
  const Branch branch = fork_app_branch(*store_, "p1", std::nullopt, "", "release").value();
  const std::string text = branch_document_text(branch).value();
  EXPECT_TRUE(text.starts_with(R"({"id":")" + branch.id + R"(","projectId":"p1","parentBranchId":null,)"));
  // The edit leaves valid JSON with the right ids, so the stale fingerprint is what gives it away.
  sql("UPDATE memory_app_branches SET document=replace(document,'\"name\":\"\"','\"name\":\"x\"')");
  EXPECT_EQ(find_app_branch(*store_, branch.id).error(),
            api_error(409, "Application records changed outside Memory. Keep both copies and review the outside edit."));

  // Rewritten with a matching fingerprint: refused for what the text now holds.
  const auto rewrite = [&](const std::string& document) {
    auto held = store_->lock();
    ASSERT_TRUE(held.connection().execute("UPDATE memory_app_branches SET document=?,fingerprint=? WHERE id=?",
                                          document, sha256_hex(document), branch.id));
  };
  // The hash fits this cut-off text, so the read gets past the fingerprint and fails in the
  // parser.
  rewrite("{\"id\":");
  EXPECT_EQ(find_app_branch(*store_, branch.id).error(), api_error(409, "Application data is damaged."));
  std::string foreign = text;
  // Changes the project inside the document while the row's project_id column stays p1. The text
  // still parses and its hash is renewed, so the read gets as far as the identity check.
  foreign.replace(foreign.find("\"p1\""), 4, "\"p2\"");
  rewrite(foreign);
  EXPECT_EQ(find_app_branch(*store_, branch.id).error(),
            api_error(409, "Application data identity changed outside Memory."));
}

TEST_F(AppBranchesTest, ForksAreBoundedAndVerificationCopiesStayDisposable) {
  EXPECT_EQ(fork_app_branch(*store_, "p1", std::nullopt, "", "draft").error(),
            api_error(400, "Invalid application data branch role."));
  const std::string release = create_release_branch(*store_, "p1", "Release data").value();
  const std::string scratch = copy_branch_for_release(*store_, release, "verification", "scratch").value();
  EXPECT_EQ(copy_branch_for_release(*store_, scratch, "again", "release").error(),
            api_error(409, "Verification data cannot become a release."));
  // Rows of other accounts count toward the table's bound.
  auto other = open_memory_store(data_ / "memory", "other").value();
  // The release and its scratch copy are 2 rows, the refused forks added none, and 253 more make
  // 255. The next create fills row 256 and the one after it is refused.
  for (int i = 0; i < 253; ++i) ASSERT_TRUE(create_release_branch(*other, "p9", ""));
  EXPECT_TRUE(create_release_branch(*store_, "p1", ""));
  EXPECT_EQ(create_release_branch(*store_, "p1", "").error(),
            api_error(507, "Memory retains at most 256 local application data branches. Existing branches are preserved."));
}

TEST_F(AppBranchesTest, TheAllowanceOfAllBranchesAnswers507AndKeepsTheRow) {
  const Branch branch = fork_app_branch(*store_, "p1", std::nullopt, "", "release").value();
  // Another row that leaves room for less than the branch's grown text.
  sql("INSERT INTO memory_app_branches VALUES('big','acct','p2',zeroblob(67108000),'x')");
  Json::object_t records{{"n.1", Json{{"text", std::string(2000, 'x')}}}};
  EXPECT_EQ(write_app_branch(*store_, "p1", branch.id, branch.revision, records).error(),
            api_error(507, "Memory's local application branch allowance is full. Existing data is retained."));
  EXPECT_EQ(find_app_branch(*store_, branch.id).value(), branch);
}

TEST(AppRecords, KeysValuesAndSize) {
  const auto status = [](const Json::object_t& records) {
    auto checked = check_app_records(records);
    return checked ? 0 : checked.error().status;
  };
  EXPECT_EQ(status({{std::string(128, 'k'), Json::object()}, {"a b.c-d_e", Json::object()}}), 0);
  // The three fail for different reasons: no bytes at all, a slash, and the bytes above 0x7f that
  // encode the accented letter.
  for (const char* key : {"", "a/b", "caf\u00e9"}) EXPECT_EQ(status({{key, Json::object()}}), 400) << key;
  EXPECT_EQ(status({{std::string(129, 'k'), Json::object()}}), 400);
  for (const Json& value : {Json::array(), Json("text"), Json(1)}) EXPECT_EQ(status({{"k", value}}), 400);
  Json::object_t many;
  for (int i = 0; i < 1001; ++i) many["k" + std::to_string(i)] = Json::object();
  EXPECT_EQ(status(many), 400);
  // The JSON around the string adds 14 bytes, so this is 1,048,590 against a limit of 1,048,576,
  // while count, key and value type are fine.
  EXPECT_EQ(status({{"k", Json{{"t", std::string(kAppRecordsBytes, 'x')}}}}), 413);
}

}  // namespace
}  // namespace elvast::memory
