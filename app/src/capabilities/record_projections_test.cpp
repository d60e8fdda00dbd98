/*
 * Checks the projections on hand-built JSON, without a store. The inputs sit on the limits or
 * leave keys out on purpose, so the tests pin down the exact cut points and what takes the place
 * of an absent or wrongly typed value.
 */
#include "capabilities/record_projections.h"

#include <gtest/gtest.h>

namespace elvast::capabilities {
namespace {

TEST(RecordProjections, ScopeOfViewAndSchemaTools) {
  EXPECT_EQ(scope_arg({{"scope", ""}, {"parentId", "p"}}), "p");
  EXPECT_EQ(scope_arg({{"scope", 5}}), "home");
  EXPECT_EQ(scope_arg(Json::object()), "home");
  EXPECT_EQ(scope_arg({{"scope", "s"}, {"parentId", "p"}}), "s");
}

TEST(RecordProjections, TheReadViewClipsItsTextAndOutline) {
  // 500 blocks in nested lists: the outline keeps the first 300 in pre-order.
  Json children = Json::array();
  // Each of the 250 bullets has one child, so the outline takes 150 whole pairs to reach 300.
  // Bodies of 250 characters exceed the 200 kept per entry.
  for (int i = 0; i < 250; ++i) {
    children.push_back({{"id", "b" + std::to_string(i)},
                        {"type", "bullet"},
                        {"body", std::string(250, 'x')},
                        {"children", {{{"id", "c" + std::to_string(i)}, {"type", "bullet"}, {"body", ""}, {"title", "T"}}}}});
  }
  // 12287 letters and a three-byte euro sign make 12290 bytes. The limit of 12288 falls inside the
  // sign, so all of it has to go.
  const std::string euro_tail = std::string(kReadTextBytes - 1, 'a') + "\u20ac";
  const Json record = {{"id", "r"},
                       {"children", children},
                       {"text", euro_tail},
                       {"path", {{{"title", "Top"}}, {{"title", 3}}, {{"title", ""}}}},
                       {"links", {{"incoming", {{{"id", "e"}, {"type", "related"}, {"record", {{"id", "x"}, {"root", {{"title", "Root"}}}}}}}}}},
                       {"deletedAt", nullptr},
                       {"body", "hidden"}};
  const Json view = record_read_view(record);
  ASSERT_EQ(view["blocks"].size(), kOutlineEntries);
  EXPECT_EQ(view["blocks"][0]["depth"], 0);
  // The second entry is the first bullet's child, which shows the pre-order. Its empty body gives
  // way to the title, and its absent revision becomes null.
  EXPECT_EQ(view["blocks"][1], Json({{"depth", 1}, {"id", "c0"}, {"revision", nullptr}, {"text", "T"}, {"type", "bullet"}}));
  EXPECT_EQ(view["blocks"][0]["text"].get<std::string>().size(), kOutlineTextChars);
  EXPECT_EQ(view["text"], std::string(kReadTextBytes - 1, 'a') + "\u2026");
  // The path entry whose title is a number is dropped, while the one with an empty title stays.
  EXPECT_EQ(view["path"], Json::array({"Top", ""}));
  EXPECT_EQ(view["links"]["incoming"][0]["record"]["title"], "Root");
  EXPECT_EQ(view["links"]["outgoing"], Json::array());
  EXPECT_FALSE(view.contains("deletedAt"));
  EXPECT_FALSE(view.contains("body"));
  // A text of exactly the limit is returned whole, without an ellipsis.
  EXPECT_EQ(record_read_view({{"text", std::string(kReadTextBytes, 'a')}})["text"].get<std::string>().size(),
            kReadTextBytes);
}

TEST(RecordProjections, TouchedRecordsOfAWrite) {
  // "b2" has no revision and 5 is not an object, so only the page and "b1" are expected.
  const Json appended = {{"id", "page"},
                         {"revision", "r"},
                         {"blocks", {{{"id", "b1"}, {"revision", "r1"}, {"type", "paragraph"}}, {{"id", "b2"}}, 5}}};
  EXPECT_EQ(touched_json(touched_records(appended)),
            Json::array({{{"id", "page"}, {"revision", "r"}}, {{"id", "b1"}, {"revision", "r1"}}}));
  EXPECT_TRUE(touched_records({{"edgeId", "e"}, {"sourceId", "s"}}).empty());
  // Nine keys come back although only "id" was given a usable value: the other eight are null, and
  // "body" and "links" are not copied.
  EXPECT_EQ(record_list_item({{"id", "a"}, {"body", "b"}, {"links", 2}}).size(), 9u);
}

}  // namespace
}  // namespace elvast::capabilities
