/*
 * Tries the branch reader on good documents, on ones with a single fault each, and on both sides
 * of the nesting limit.
 */
#include "core/app_branch.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

std::string nested_records(int levels) {
  // The document's object is level 1 and "records" level 2, so the value below adds levels - 2.
  std::string deep = "1";
  // For levels = 4 the loop runs for i = 2 and 3 and gives "[[1]]", two arrays below the two outer
  // objects.
  for (int i = 2; i < levels; ++i) deep = "[" + deep + "]";
  return R"({"id":"b","projectId":"p","revision":"r","baseline":{},"records":{"x":)" + deep + "}}";
}

TEST(BranchDocument, ReadsRequiredKeysAndDefaults) {
  // The spaces around the object, the unknown "fingerprint" and the null parent are all accepted;
  // null reads as no parent.
  auto branch = read_branch_document(R"( {"revision":"r1","records":{"todo.b":{"n":2},"todo.a":[1]},
      "baseline":{},"projectId":"p","id":"b1","fingerprint":"skipped","parentBranchId":null} )");
  ASSERT_TRUE(branch) << branch.error().message;
  EXPECT_EQ(branch->id, "b1");
  EXPECT_EQ(branch->project_id, "p");
  EXPECT_EQ(branch->parent_branch_id, std::nullopt);
  EXPECT_EQ(branch->role, "release");
  EXPECT_EQ(branch->name, "");
  EXPECT_EQ(branch->records.begin()->first, "todo.a");  // held sorted
  EXPECT_EQ(branch->records.at("todo.b"), (Json{{"n", 2}}));

  auto scratch = read_branch_document(
      R"({"id":"b","projectId":"p","parentBranchId":"a","revision":"r","records":{},"baseline":{},"role":"scratch","name":"Try"})");
  ASSERT_TRUE(scratch);
  EXPECT_EQ(scratch->parent_branch_id, "a");
  EXPECT_EQ(scratch->role, "scratch");
  EXPECT_EQ(scratch->name, "Try");
  EXPECT_TRUE(scratch->records.empty());
}

TEST(BranchDocument, RefusesDamagedDocuments) {
  // The outer braces are left out so that each case can add to the object. Closed with a plain "}"
  // it would be a valid document, so only the added part can cause the refusal.
  const std::string base = R"("id":"b","projectId":"p","revision":"r","records":{},"baseline":{})";
  // The later cases cover a null or mistyped optional key, text after the object, a repeated key,
  // and an array around the object.
  const std::string damaged[] = {
      R"({"id":"b","projectId":"p","revision":"r","baseline":{}})",  // records missing
      R"({"id":"b","projectId":"p","records":{},"baseline":{}})",    // revision missing
      R"({"id":"b","projectId":"p","revision":7,"records":{},"baseline":{}})",
      R"({"id":"b","projectId":"p","revision":"r","records":[],"baseline":{}})",
      "{" + base + R"(,"role":null})",
      "{" + base + R"(,"name":3})",
      "{" + base + R"(,"parentBranchId":5})",
      "{" + base + "} x",
      "{" + base + R"(,"id":"again"})",
      "[" "{" + base + "}]",
  };
  for (const auto& text : damaged) EXPECT_FALSE(read_branch_document(text)) << text;
}

// 127 levels are the two objects and 125 arrays; one array more must fail.
TEST(BranchDocument, NestsAtMost127Levels) {
  EXPECT_TRUE(read_branch_document(nested_records(127)));
  EXPECT_FALSE(read_branch_document(nested_records(128)));
}

}  // namespace
}  // namespace elvast
