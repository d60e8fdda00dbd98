/*
 * Reads and edits the cards array of a Canvas document held as JSON, without touching a database.
 * It finds free grid cells, overlays setting cards on the defaults from default_personality,
 * filters record cards and defines their reading order. Coordinates and order values go through
 * whole_number, so a fraction or a text counts as absent in both placement and sorting. Only
 * put_instructions_card changes its argument; the other functions return new values.
 */
#include "agents/canvas/canvas_cards.h"

#include <array>

#include "agents/canvas/agent_settings.h"
#include "core/json_member.h"
#include "core/uuid.h"

namespace elvast::agents {

namespace {

// A number written as a whole number (no fraction or exponent) within the
// signed 64-bit range.
std::optional<std::int64_t> whole_number(const Json& value) {
  // The unsigned case must come first, because is_number_integer is also true for unsigned
  // numbers. Without the range test, 2^63 would turn negative in the cast.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// The second number breaks ties between the two kinds of rank: a card with order 2 gives (2, 0)
// and sorts before a card with only y 2, which gives (2, 1).
std::pair<std::int64_t, int> card_rank(const Json& card) {
  if (auto order = whole_number(json_member(card, "order"))) return {*order, 0};
  if (auto y = whole_number(json_member(card, "y"))) return {*y, 1};
  return {0, 1};
}

// Absent before present, then smaller first: -1, 0 or 1.
int compare_present(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
  if (a.has_value() != b.has_value()) return a.has_value() ? 1 : -1;
  // Both are present or both absent at this point, so testing a alone is enough before either is
  // dereferenced.
  if (!a || *a == *b) return 0;
  return *a < *b ? -1 : 1;
}

}  // namespace

Json canvas_limits_json() {
  // The canvases figure repeats kMaxCanvases from canvas_store.h, which get_or_create_canvas
  // enforces; the two must change together.
  return {{"cards", kMaxCards},     {"maxX", kMaxCardX},   {"maxY", kMaxCardY},   {"canvases", 2000},
          {"columns", kGridColumns}, {"stepX", kGridStepX}, {"stepY", kGridStepY}, {"settingBytes", kSettingBytes}};
}

std::pair<std::int64_t, std::int64_t> next_card_position(const Json& cards) {
  if (!cards.is_array() || cards.empty()) return {0, 0};
  // Runs over 5,001 cells, one more than kMaxCards. A card can take at most one cell, so a list
  // within the limit leaves one free. The last cell, 5000, lies at (0, 270000), still below
  // kMaxCardY.
  for (std::int64_t cell = 0; cell <= kMaxCards; ++cell) {
    const std::int64_t x = (cell % kGridColumns) * kGridStepX;
    const std::int64_t y = (cell / kGridColumns) * kGridStepY;
    const bool taken = std::any_of(cards.begin(), cards.end(), [&](const Json& card) {
      return card.is_object() && whole_number(json_member(card, "x")) == x && whole_number(json_member(card, "y")) == y;
    });
    if (!taken) return {x, y};
  }
  return {0, kMaxCardY};
}

// Nothing is validated here: a later card overrides an earlier one, and a setting card without a
// value puts null in place of the default.
Json effective_canvas_settings(const Json& canvas) {
  Json settings = default_personality();
  const Json& cards = json_member(canvas, "cards");
  if (!cards.is_array()) return settings;
  for (const Json& card : cards) {
    const Json& setting = json_member(card, "setting");
    if (!card.is_object() || !setting.is_string()) continue;
    const Json& value = json_member(card, "value");
    if (setting == "access") {
      if (!value.is_object()) continue;
      // Merges area by area, so an access card that names only memory leaves the other areas as
      // they were.
      for (const auto& [area, level] : value.items()) settings["access"][area] = level;
      continue;
    }
    settings[setting.get<std::string>()] = value;
  }
  return settings;
}

void put_instructions_card(Json& canvas, const Json& value) {
  // A missing cards member is created as null here. The loop then finds nothing, the position is
  // (0, 0), and push_back turns the null into an array.
  Json& cards = canvas["cards"];
  for (Json& card : cards) {
    if (card.is_object() && json_member(card, "setting") == "instructions") {
      card["value"] = value;
      return;
    }
  }
  const auto [x, y] = next_card_position(cards);
  cards.push_back({{"id", new_uuid_string()}, {"setting", "instructions"}, {"value", value}, {"x", x}, {"y", y}});
}

Json strip_card_provenance(const Json& cards) {
  Json stripped = Json::array();
  // Takes each card by value, so the erasing below leaves the caller's cards alone.
  for (Json card : cards) {
    // erase by key throws on anything but an object, while a key that is absent is no error.
    if (card.is_object()) {
      card.erase("by");
      card.erase("sourceRevision");
    }
    stripped.push_back(std::move(card));
  }
  return stripped;
}

bool setting_has_no_card(const Json& canvas, std::string_view setting) {
  const Json& cards = json_member(canvas, "cards");
  if (!cards.is_array()) return true;
  return std::none_of(cards.begin(), cards.end(), [&](const Json& card) {
    const Json& name = json_member(card, "setting");
    // Only the name counts: a card that names the setting but holds no value still makes the
    // result false.
    return name.is_string() && name.get_ref<const std::string&>() == setting;
  });
}

Json record_cards(const Json& cards) {
  Json list = Json::array();
  if (!cards.is_array()) return list;
  for (const Json& card : cards) {
    // The presence of the key decides, so a card with a null recordId is kept.
    if (card.is_object() && card.contains("recordId")) list.push_back(card);
  }
  return list;
}

bool is_canvas_editable_type(std::string_view type) {
  constexpr std::array<std::string_view, 4> kEditableTypes = {"note", "prompt", "instruction", "conversation"};
  return std::ranges::find(kEditableTypes, type) != kEditableTypes.end();
}

// Gives a strict order fit for the standard sorts. The y step still matters after the rank: a card
// without order or y and a card with y 0 both rank (0, 1), and the one without y goes first. The
// id text is compared byte by byte, and an id that is not text counts as empty.
bool compare_canvas_cards(const Json& a, const Json& b) {
  if (auto ra = card_rank(a), rb = card_rank(b); ra != rb) return ra < rb;
  const int y = compare_present(whole_number(json_member(a, "y")), whole_number(json_member(b, "y")));
  if (y != 0) return y < 0;
  const int x = compare_present(whole_number(json_member(a, "x")), whole_number(json_member(b, "x")));
  if (x != 0) return x < 0;
  return json_string_or_empty(json_member(a, "id")) < json_string_or_empty(json_member(b, "id"));
}

}  // namespace elvast::agents
