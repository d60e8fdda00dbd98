/*
 * Tests the order that compare_canvas_cards gives by sorting small card lists and comparing the
 * resulting ids. Each case lets one later criterion decide, from rank through y to id.
 */
#include "agents/canvas/canvas_cards.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace elvast::agents {
namespace {

TEST(CanvasCardOrder, RankThenYThenXThenId) {
  // The stable sort keeps equal cards in input order, and an id that is not text shows as "?".
  auto sorted_ids = [](std::vector<Json> cards) {
    std::stable_sort(cards.begin(), cards.end(), compare_canvas_cards);
    std::vector<std::string> ids;
    for (const auto& card : cards) ids.push_back(card["id"].is_string() ? card["id"].get<std::string>() : "?");
    return ids;
  };
  // The ranks are (3, 0), (2, 1), (2, 0) and (-1, 0), so at the number 2 the explicit order wins
  // over y.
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
  EXPECT_EQ(sorted_ids({{{"id", "with"}, {"order", 1}, {"y", 10}}, {{"id", "without"}, {"order", 1}}}),
            (std::vector<std::string>{"without", "with"}));
  // The ids decide here: the numeric one counts as empty text and comes first, and "a10" precedes
  // "a9" because '1' sorts before '9'.
  EXPECT_EQ(sorted_ids({{{"id", "a9"}, {"order", 1}}, {{"id", "a10"}, {"order", 1}}, {{"id", 7}, {"order", 1}}}),
            (std::vector<std::string>{"?", "a10", "a9"}));
  // Standard sorts require that an element is never less than its equal.
  EXPECT_FALSE(compare_canvas_cards(Json{{"id", "a"}}, Json{{"id", "a"}}));
}

}  // namespace
}  // namespace elvast::agents
