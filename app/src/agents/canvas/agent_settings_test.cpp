/*
 * Tests the checks on agent settings and responsibility links, and how the cards of a Canvas turn
 * into settings and grid positions. The first test runs a table of key, value and expected
 * refusal; the others build small JSON inputs and compare the whole result or the exact message.
 * Because messages are compared word for word, rewording one in the code means changing it here
 * too.
 */
#include "agents/canvas/agent_settings.h"

#include <gtest/gtest.h>

#include "agents/canvas/canvas_cards.h"

namespace elvast::agents {
namespace {

constexpr std::string_view kUnsupported = "Use a supported setting value within the size limit.";

// Pairs accepted values with refused ones close to them, such as 8,000 and 8,001 characters or
// "xhigh" and "High". The key "colour" shows that an unknown setting gets the shared refusal.
TEST(AgentSettings, EachSettingTakesItsOwnValues) {
  struct Case {
    std::string_view key;
    Json value;
    std::string_view refusal;  // empty: accepted
  };
  // Written in lowercase form; the same kind of ID ending in a capital A is refused in the table
  // below.
  const std::string repository = "00000000-0000-4000-8000-000000000001";
  const std::vector<Case> cases = {
      {"instructions", std::string(8000, 'x'), ""},
      {"instructions", std::string(8001, 'x'), kUnsupported},
      {"model", "gpt-5.1/codex:latest@x_y", ""},
      {"model", "has space", kUnsupported},
      {"effort", "xhigh", ""},
      {"effort", "High", kUnsupported},
      {"provider", "", ""},
      {"provider", "other", kUnsupported},
      {"tools", "all", ""},
      {"tools", Json::array({"memory.read"}), kUnsupported},
      {"access", {{"memory", "write"}, {"repositories", {repository}}}, ""},
      {"access", {{"files", "read"}}, "Use the Memory, Canvas, projects and agents access fields."},
      {"access", {{"projects", "write"}}, "Use one of the offered access levels."},
      {"access", {{"repositories", {"00000000-0000-4000-8000-00000000000A"}}}, "Select all repositories or up to 50 project IDs."},
      {"colour", "red", kUnsupported},
  };
  for (const Case& c : cases) {
    auto checked = validate_setting(c.key, c.value);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.key << " " << c.value.dump();
    } else {
      EXPECT_EQ(checked.error(), api_error(400, c.refusal)) << c.key << " " << c.value.dump();
    }
  }
  // The table only shows that "all" is accepted; this shows that it is stored as the empty list.
  EXPECT_EQ(validate_setting("tools", "all").value(), Json::array());
  // Within 8,000 characters but over 16 KiB as JSON.
  std::string wide;
  // The euro sign takes 3 bytes in UTF-8, so 6,000 of them make 18,000 bytes, or 18,002 with the
  // JSON quotes, against a limit of 16,384.
  for (int i = 0; i < 6000; ++i) wide += "\u20ac";
  EXPECT_EQ(validate_setting("instructions", wide).error(), api_error(400, kUnsupported));
}

TEST(AgentSettings, ResponsibilityLinks) {
  const Json corvana = {{"kind", "application"}, {"id", "corvana"}, {"name", "Corvana"}};
  EXPECT_EQ(validate_responsibilities(Json::array({corvana, corvana})).value(), Json::array({corvana}));
  EXPECT_EQ(validate_responsibilities(std::nullopt).value(), Json::array());
  EXPECT_EQ(validate_responsibilities(Json::array({{{"kind", "application"}, {"id", "mail"}}})).error().message,
            "Link a known application or a project ID.");
  // The id "x" is invalid too, but the message is the one about keys: the key check runs before
  // the id check.
  EXPECT_EQ(validate_responsibilities(Json::array({{{"kind", "project"}, {"id", "x"}, {"url", "y"}}})).error().message,
            "Responsibility links have kind, id and an optional name.");
  // All 31 links are equal and would shrink to one, which shows that the limit counts links before
  // repeats are dropped.
  EXPECT_EQ(validate_responsibilities(Json(std::vector<Json>(31, corvana))).error().message,
            "Use up to 30 application or project responsibility links.");
}

using Cell = std::pair<std::int64_t, std::int64_t>;

// The two access cards add up: memory comes from the first, projects from the second and the other
// areas from the defaults. The card with a recordId names no setting and changes nothing.
TEST(AgentSettings, TheCardsOfACanvasGiveTheSettingsInForce) {
  const Json canvas = {{"cards",
                        {{{"setting", "access"}, {"value", {{"memory", "write"}}}},
                         {{"setting", "model"}},
                         {{"recordId", "r"}},
                         {{"setting", "access"}, {"value", {{"projects", "run"}}}}}}};
  const Json settings = effective_canvas_settings(canvas);
  EXPECT_EQ(settings["access"], Json({{"agents", "ask"}, {"canvas", "read"}, {"memory", "write"}, {"projects", "run"},
                                      {"repositories", "all"}}));
  // A setting card without a value still counts and replaces the default "" with null.
  EXPECT_TRUE(settings["model"].is_null());
  EXPECT_EQ(settings["effort"], "medium");
  EXPECT_EQ(access_summary_text(settings),
            "Memory write; Canvas read; projects run; agents ask. Execution requires a separate person action and "
            "existing grants.");
  EXPECT_EQ(effective_canvas_settings({{"cards", Json::array()}}), default_personality());

  Json cards = Json::array();
  // Fills the first row at x 0, 300, 600, 900 and 1200. The next cell is number 5, which is column
  // 5 % 5 = 0 and row 5 / 5 = 1, hence (0, 270).
  for (int cell = 0; cell < 5; ++cell) cards.push_back({{"x", cell * 300}, {"y", 0}});
  EXPECT_EQ(next_card_position(cards), Cell(0, 270));
  // Moving the second card off the grid frees its cell, since a card takes a cell only when both
  // coordinates match exactly.
  cards[1]["x"] = 10;
  EXPECT_EQ(next_card_position(cards), Cell(300, 0));
  EXPECT_EQ(next_card_position(Json::array()), Cell(0, 0));
}

}  // namespace
}  // namespace elvast::agents
