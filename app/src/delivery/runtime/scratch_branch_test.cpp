/*
 * Exercises the removal against a real store opened in a temporary folder. The fixture writes
 * branch rows straight into the table with SQL, so a test picks each row's role, account and
 * parent freely, then compares the returned errors and the row count.
 */
#include "delivery/runtime/scratch_branch.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/temp_folder.h"
#include "db/db_query.h"
#include "memory/store/memory_schema.h"
#include "memory/store/memory_store.h"

namespace elvast::delivery {
namespace {

class ScratchBranchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = memory::open_memory_store(folder_ / "memory", "me");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = *opened;
    auto held = store_->lock();
    ASSERT_TRUE(memory::create_app_branches_table(held.connection()));
  }

  void add_branch(const std::string& id, const std::string& role, const std::string& account = "me",
                  const std::string& parent = "") {
    // The parent key is written only when given, because the descendant check finds children
    // through that key in the document.
    Json document{{"id", id}, {"projectId", "p1"}, {"revision", "r"}, {"records", Json::object()},
                  {"baseline", Json::object()}, {"role", role}, {"name", "n"}};
    if (!parent.empty()) document["parentBranchId"] = parent;
    // The lock is held just for this insert and ends with the method, before a test calls the
    // removal.
    auto held = store_->lock();
    ASSERT_TRUE(held.connection().execute(
        "INSERT INTO memory_app_branches(id, account_id, project_id, document, fingerprint) VALUES(?, ?, 'p1', ?, 'f')",
        id, account, document.dump()));
  }

  std::int64_t branches() {
    auto held = store_->lock();
    // The outer value() throws if the query failed; the inner one always has a row, since count(*)
    // gives one even for an empty table.
    return query_optional(held.connection(), "SELECT count(*) FROM memory_app_branches",
                          [](const DbRow& row) { return row.integer(0); })
        .value()
        .value();
  }

  // Declared before the store, so it is destroyed after it.
  TempFolder folder_;
  std::shared_ptr<memory::MemoryStore> store_;
};

TEST_F(ScratchBranchTest, RemovesOnlyDisposableBranchesWithoutDescendants) {
  add_branch("scratch", "scratch");
  add_branch("release", "release");
  add_branch("forked", "scratch");
  // The child has another role than its parent: any descendant keeps a branch, whatever its own
  // role.
  add_branch("child", "release", "me", "forked");
  add_branch("theirs", "scratch", "someone-else");
  EXPECT_EQ(remove_scratch_branch(*store_, "release").error(),
            api_error(409, "Only disposable verification data can be removed."));
  EXPECT_EQ(remove_scratch_branch(*store_, "forked").error(),
            api_error(409, "Verification data with descendants is retained."));
  for (const char* missing : {"nothing", "theirs"}) {
    EXPECT_EQ(remove_scratch_branch(*store_, missing).error(),
              api_error(404, "That verification branch is not in this Memory."));
  }
  // Five rows went in and the four refused calls took none; the one accepted removal below leaves
  // four.
  EXPECT_EQ(branches(), 5);
  ASSERT_TRUE(remove_scratch_branch(*store_, "scratch"));
  EXPECT_EQ(branches(), 4);
}

}  // namespace
}  // namespace elvast::delivery
