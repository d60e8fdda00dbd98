/*
 * Pins each list order with small inputs whose expected result differs from the input order.
 * Records carry an id, and the tests compare the ids after sorting, so a failure shows the order
 * that came out. Many inputs hold equal keys or members of the wrong type, which checks that ties
 * keep their input order and that odd members land in their fixed place. The comparison functions
 * are run through std::stable_sort, since they do not sort by themselves.
 */
#include "core/record_order.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

// Each record needs a string id: the conversion from Json throws on any other type.
std::vector<std::string> ids(const std::vector<Json>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r["id"]);
  return out;
}

TEST(RecordOrder, TextsCompareByBytes) {
  // "Z" is 0x5A and comes before "a" at 0x61; "b10" precedes "b9" because "1" is below "9"; the
  // accented text starts with 0xC3, above "z" at 0x7A.
  std::vector<std::string> texts{"\u00e9t\u00e9", "alpha", "b9", "Zeta", "b10", "z"};
  std::stable_sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Zeta", "alpha", "b10", "b9", "z", "\u00e9t\u00e9"}));
}

TEST(RecordOrder, GraphRecordsNewestFirstWithoutUpdatedAtLast) {
  std::vector<Json> records{
      {{"id", "none"}},
      {{"id", "old"}, {"updatedAt", "2024-01-01T00:00:00.000Z"}},
      {{"id", "tie-1"}, {"updatedAt", "2025-01-01T00:00:00.000Z"}},
      {{"id", "number"}, {"updatedAt", 5}},
      {{"id", "tie-2"}, {"updatedAt", "2025-01-01T00:00:00.000Z"}},
  };
  sort_newest_updated_first(records);
  // A number as updatedAt counts as absent, so "number" ties with "none" and stays behind it.
  // "tie-1" and "tie-2" have equal times and keep their input order.
  EXPECT_EQ(ids(records), (std::vector<std::string>{"tie-1", "tie-2", "old", "none", "number"}));
}

TEST(RecordOrder, ViewRecordsByPositionWithoutPositionFirst) {
  std::vector<Json> records{{{"id", "b"}, {"position", "b"}}, {{"id", "a"}, {"position", "a"}}, {{"id", "none"}}};
  sort_by_position(records);
  EXPECT_EQ(ids(records), (std::vector<std::string>{"none", "a", "b"}));
}

TEST(RecordOrder, RunNotesByEndThenCreation) {
  std::vector<Json> notes{
      {{"id", "late"}, {"props", {{"endedAt", "2025-02"}}}, {"createdAt", "2025-01"}},
      {{"id", "running"}, {"props", Json::object()}, {"createdAt", "2025-03"}},
      {{"id", "early"}, {"props", {{"endedAt", "2025-01"}}}, {"createdAt", "2025-01"}},
      {{"id", "running-older"}, {"createdAt", "2025-02"}},
  };
  sort_run_notes(notes);
  // The keys are ("", "2025-02"), ("", "2025-03"), ("2025-01", "2025-01") and ("2025-02",
  // "2025-01"). Missing props and empty props both give "" as the end, so creation decides between
  // the first two.
  EXPECT_EQ(ids(notes), (std::vector<std::string>{"running-older", "running", "early", "late"}));
}

TEST(RecordOrder, SmallFixedOrders) {
  std::vector<std::pair<std::string, std::string>> env{{"PATH", "/b"}, {"HOME", "/h"}, {"PATH", "/a"}};
  sort_environment(env);
  EXPECT_EQ(env, (std::vector<std::pair<std::string, std::string>>{{"HOME", "/h"}, {"PATH", "/a"}, {"PATH", "/b"}}));

  struct Entry {
    std::string name;
    bool folder;
  };
  std::vector<Entry> tree{{"a", false}, {"c", true}, {"b", true}};
  sort_folders_first(tree, [](const Entry& e) { return e.folder; }, [](const Entry& e) { return e.name; });
  // The key starts with "not a folder", and false sorts before true: folders "b" and "c" lead
  // although the file "a" has the smallest name.
  EXPECT_EQ(tree[0].name + tree[1].name + tree[2].name, "bca");

  std::vector<std::string> paths{"a/b/c", "a", "z/y", "b"};
  sort_shortest_first(paths);
  // The lengths are 5, 1, 3 and 1; "a" and "b" tie and keep their order.
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "b", "z/y", "a/b/c"}));

  std::vector<std::pair<std::string, std::string>> models{{"m1", "2024"}, {"m2", "2025"}, {"m3", "2024"}};
  sort_by_second_descending(models);
  // "m1" and "m3" share "2024", so descending order must not swap them.
  EXPECT_EQ(models[0].first + models[1].first + models[2].first, "m2m1m3");
}

TEST(RecordOrder, TreeRowsByDepthThenPosition) {
  struct Row {
    std::string id;
    int depth;
    std::string position;
  };
  // Sorting by position gives g, c1, c2, c3, root; the stable sort by depth then gives root, c1,
  // c2, c3, g. "c2" and "c3" are equal in both keys.
  std::vector<Row> rows{{"c2", 1, "b"}, {"root", 0, "m"}, {"g", 2, "a"}, {"c1", 1, "a"}, {"c3", 1, "b"}};
  sort_tree_rows(rows, [](const Row& r) { return r.depth; }, [](const Row& r) { return r.position; });
  std::string order;
  for (const auto& r : rows) order += r.id + " ";
  EXPECT_EQ(order, "root c1 c2 c3 g ");
}

}  // namespace
}  // namespace elvast

namespace elvast {
namespace {

TEST(CanvasCardOrder, RankThenYThenXThenId) {
  // Takes the cards by value, so sorting leaves the caller's list alone. An id that is not a
  // string is shown as "?".
  auto sorted_ids = [](std::vector<Json> cards) {
    std::stable_sort(cards.begin(), cards.end(), compare_canvas_cards);
    std::vector<std::string> ids;
    for (const auto& card : cards) ids.push_back(card["id"].is_string() ? card["id"].get<std::string>() : "?");
    return ids;
  };
  // The ranks are (3, 0), (2, 1), (2, 0) and (-1, 0): at the same number an order beats a y.
  EXPECT_EQ(sorted_ids({{{"id", "o3"}, {"order", 3}}, {{"id", "y2"}, {"y", 2}}, {{"id", "o2"}, {"order", 2}},
                        {{"id", "neg"}, {"order", -1}}}),
            (std::vector<std::string>{"neg", "o2", "y2", "o3"}));
  // Neither order nor y ranks (0, 1): after order 0, before order 1, before y 0.
  EXPECT_EQ(sorted_ids({{{"id", "o1"}, {"order", 1}}, {{"id", "y0"}, {"y", 0}}, {{"id", "none"}},
                        {{"id", "o0"}, {"order", 0}}}),
            (std::vector<std::string>{"o0", "none", "y0", "o1"}));
  // A text or fractional order does not count: ranked by y.
  EXPECT_EQ(sorted_ids({{{"id", "text"}, {"order", "0"}, {"y", 5}}, {{"id", "frac"}, {"order", 2.5}, {"y", 4}},
                        {{"id", "int"}, {"order", 4}}}),
            (std::vector<std::string>{"int", "frac", "text"}));
  // Both rank (1, 0), so y decides, and the card without one goes first.
  EXPECT_EQ(sorted_ids({{{"id", "with"}, {"order", 1}, {"y", 10}}, {{"id", "without"}, {"order", 1}}}),
            (std::vector<std::string>{"without", "with"}));
  // The id 7 compares as "", ahead of both texts; "a10" precedes "a9" by bytes.
  EXPECT_EQ(sorted_ids({{{"id", "a9"}, {"order", 1}}, {{"id", "a10"}, {"order", 1}}, {{"id", 7}, {"order", 1}}}),
            (std::vector<std::string>{"?", "a10", "a9"}));
  // Equal cards must not count as smaller than each other, as std::stable_sort requires.
  EXPECT_FALSE(compare_canvas_cards(Json{{"id", "a"}}, Json{{"id", "a"}}));
}

TEST(SyncRecordOrder, DepthThenPositionBytes) {
  // Depth outweighs position, so the empty position at depth 1 comes last. Within depth 0 the
  // order is "", "B", "a", "a0", "b": capitals before small letters, a prefix before the longer
  // text.
  std::vector<SyncOrderKey> keys = {{1, ""}, {0, "b"}, {0, "a0"}, {0, "a"}, {0, "B"}, {0, ""}};
  std::stable_sort(keys.begin(), keys.end(), compare_sync_records);
  std::vector<std::string> order;
  for (const auto& k : keys) order.push_back(std::to_string(k.depth) + ":" + k.position);
  EXPECT_EQ(order, (std::vector<std::string>{"0:", "0:B", "0:a", "0:a0", "0:b", "1:"}));
}

}  // namespace
}  // namespace elvast
