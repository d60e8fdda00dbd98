#include "core/record_order.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

std::vector<std::string> ids(const std::vector<Json>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r["id"]);
  return out;
}

TEST(RecordOrder, TextsCompareByBytes) {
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
  EXPECT_EQ(tree[0].name + tree[1].name + tree[2].name, "bca");

  std::vector<std::string> paths{"a/b/c", "a", "z/y", "b"};
  sort_shortest_first(paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "b", "z/y", "a/b/c"}));

  std::vector<std::pair<std::string, std::string>> models{{"m1", "2024"}, {"m2", "2025"}, {"m3", "2024"}};
  sort_by_second_descending(models);
  EXPECT_EQ(models[0].first + models[1].first + models[2].first, "m2m1m3");
}

TEST(RecordOrder, TreeRowsByDepthThenPosition) {
  struct Row {
    std::string id;
    int depth;
    std::string position;
  };
  std::vector<Row> rows{{"c2", 1, "b"}, {"root", 0, "m"}, {"g", 2, "a"}, {"c1", 1, "a"}, {"c3", 1, "b"}};
  sort_tree_rows(rows, [](const Row& r) { return r.depth; }, [](const Row& r) { return r.position; });
  std::string order;
  for (const auto& r : rows) order += r.id + " ";
  EXPECT_EQ(order, "root c1 c2 c3 g ");
}

}  // namespace
}  // namespace elvast
