#pragma once
// What the cards of a Canvas mean without the store: where a new card goes,
// the instructions card, the provenance the store keeps on record cards and
// the order an agent reads them in.
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/json.h"

namespace elvast::agents {

inline constexpr std::int64_t kMaxCards = 5000;
inline constexpr std::int64_t kMaxCardX = 30000;
inline constexpr std::int64_t kMaxCardY = 300000;
inline constexpr std::int64_t kGridColumns = 5;
inline constexpr std::int64_t kGridStepX = 300;
inline constexpr std::int64_t kGridStepY = 270;
inline constexpr std::int64_t kSettingBytes = 16384;

// {canvases, cards, columns, maxX, maxY, settingBytes, stepX, stepY}.
Json canvas_limits_json();
// The first free cell of the placement grid (rows of five from the top
// left); (0, 300000) when all 5,001 cells are taken.
std::pair<std::int64_t, std::int64_t> next_card_position(const Json& cards);
// The settings in force on an agent's Canvas: the defaults, then every
// setting card in list order (an access card sets its areas one by one).
Json effective_canvas_settings(const Json& canvas);
// Puts the value on the first "instructions" card, or adds such a card at
// the next free cell. Neither renews the revision nor saves.
void put_instructions_card(Json& canvas, const Json& value);
// The cards without the store-kept `by` and `sourceRevision`.
Json strip_card_provenance(const Json& cards);
// Whether no card names that setting.
bool setting_has_no_card(const Json& canvas, std::string_view setting);
// The record cards (those holding `recordId`), in list order.
Json record_cards(const Json& cards);
// Whether a record card of this Memory type can be edited on the Canvas.
bool is_canvas_editable_type(std::string_view type);
// The order in which an agent's context works through the record cards: by
// rank ((order, 0) with a whole-number `order`, else (y, 1), else (0, 1)),
// then `y`, then `x` (absent before present), then the `id` text.
bool compare_canvas_cards(const Json& a, const Json& b);

}  // namespace elvast::agents
