/*
 * Checks the type vocabulary and its rules against the shared `kRecordTypes` array. The tests lean
 * on that array's order, folder first, then the item types, then the block types. The generated
 * SQL runs in an in-memory SQLite database, and its answer is compared with that of
 * `is_block_type`.
 */
#include "memory/schema/record_type.h"

#include <gtest/gtest.h>

#include "db/db_connection.h"
#include "db/db_query.h"

namespace elvast::memory {
namespace {

constexpr std::string_view kTypeMessage =
    "Use a record type: folder, page, note, link, image, video, file, conversation, prompt, instruction, "
    "paragraph, heading, bullet, numbered, checklist, quote, code, divider, embed, query.";

TEST(RecordType, ParsesOnlyTheTwentyExactTexts) {
  for (const auto type : kRecordTypes) EXPECT_EQ(parse_record_type(Json(type)), std::string(type));
  // These differ from a real type by case, a plural or a leading space, or are no text at all, so
  // a parser that trimmed or folded case would fail here.
  for (const Json& value : {Json("Page"), Json("folders"), Json(" page"), Json(1), Json(nullptr), Json::object()}) {
    const auto type = parse_record_type(value);
    ASSERT_FALSE(type) << value;
    EXPECT_EQ(type.error(), api_error(400, kTypeMessage));
  }
}

TEST(RecordType, BlockTypes) {
  EXPECT_TRUE(is_block_type("paragraph"));
  EXPECT_TRUE(is_block_type("query"));
  EXPECT_FALSE(is_block_type("page"));
  EXPECT_FALSE(is_block_type("Paragraph"));
  EXPECT_EQ(block_types_sql_list(),
            "'paragraph','heading','bullet','numbered','checklist','quote','code','divider','embed','query'");
}

// The test statements make of a row's type, run by SQLite itself: every
// type, texts that only resemble one, and the NULL of a row not found.
TEST(RecordType, BlockTypeSqlAgreesWithTheBlockTypes) {
  auto db = DbConnection::open(":memory:");
  ASSERT_TRUE(db) << db.error().message;
  const std::string sql = "SELECT " + block_type_sql("?1");
  const auto tested = [&](const std::optional<std::string>& type) {
    return query_optional(*db, sql, [](const DbRow& row) { return row.integer(0); }, type);
  };
  std::vector<std::string> texts(kRecordTypes.begin(), kRecordTypes.end());
  for (const char* other : {"Paragraph", "paragraph ", "para", "", "elvast.project-notes.page"}) texts.push_back(other);
  for (const auto& type : texts) {
    const auto value = tested(type);
    // `value` tells whether the query ran and `*value` whether it gave a row, so an answer of 0
    // still passes; the number itself is `**value`.
    ASSERT_TRUE(value && *value) << type;
    EXPECT_EQ(**value, is_block_type(type) ? 1 : 0) << type;
  }
  EXPECT_EQ(**tested(std::nullopt), 0);
}

// The whole nesting table: for each parent, which of the three groups may
// stand directly under it.
TEST(RecordType, NestingTable) {
  struct Row {
    std::optional<std::string_view> parent;
    bool folder, items, blocks;
  };
  std::vector<Row> rows = {{std::nullopt, true, true, false}, {"folder", true, true, false}};
  for (const auto type : kRecordTypes) {
    if (type == "folder") continue;
    const bool holds_nothing = type == "divider" || type == "embed" || type == "query";
    rows.push_back({type, false, !holds_nothing, !holds_nothing});
  }
  // As a parent it behaves like an item type: items and blocks may stand under it, a folder may
  // not.
  rows.push_back({"elvast.project-notes.page", false, true, true});  // a type text outside the twenty
  for (const auto& row : rows) {
    const std::string parent(row.parent.value_or("(top)"));
    for (std::size_t i = 0; i < kRecordTypes.size(); ++i) {
      // Index 0 is the folder, 1 to 9 are item types and 10 to 19 block types: `note` at 2 is held
      // against `items`, `quote` at 15 against `blocks`.
      const bool expected = i == 0 ? row.folder : i < 10 ? row.items : row.blocks;
      EXPECT_EQ(child_type_allowed(kRecordTypes[i], row.parent), expected) << kRecordTypes[i] << " under " << parent;
    }
    // An unknown child is refused under every parent, even the unknown one that takes items and
    // blocks.
    EXPECT_FALSE(child_type_allowed("Page", row.parent)) << parent;
  }
}

}  // namespace
}  // namespace elvast::memory
