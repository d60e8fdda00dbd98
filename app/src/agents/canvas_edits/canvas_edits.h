#pragma once
// The Canvas page's operations: opening a Canvas by id or by anchor, and
// adding, changing, removing or replacing cards. Each runs in one BEGIN
// IMMEDIATE transaction of its own, checks the revision the client read
// before a change, and answers the Canvas's document view.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agents/store/agents_store.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

using Revision = std::optional<std::string>;

std::expected<Json, ApiError> read_canvas(const AgentsStore& store, std::string_view canvas_id);
std::expected<Json, ApiError> open_anchor_canvas(const AgentsStore& store, std::string_view kind,
                                                 std::string_view anchor_id);
// A record or setting card; a setting the Canvas has a card for already is
// merged into that card.
std::expected<Json, ApiError> add_canvas_card(const AgentsStore& store, std::string_view canvas_id, const Json& body,
                                              const Revision& revision);
// Changes the card's fields from the body, or removes the card without one.
std::expected<Json, ApiError> change_canvas_card(const AgentsStore& store, std::string_view canvas_id,
                                                 std::string_view card_id, const std::optional<Json>& body,
                                                 const Revision& revision);
std::expected<Json, ApiError> replace_canvas_cards(const AgentsStore& store, std::string_view canvas_id,
                                                   const Json& body, const Revision& revision);

}  // namespace elvast::agents
