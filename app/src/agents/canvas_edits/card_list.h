#pragma once
// The one way a person's change reaches a Canvas's cards: the complete new
// list is checked card by card, kept record cards keep their provenance, new
// ones are stamped with their record's revision, and the Canvas is stored
// under a new revision; on an agent's Canvas the agent gets a new revision
// and a "canvas.updated" activity. Nothing is written before every card
// passed.
#include <expected>

#include "agents/store/agents_store.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

// Inside the caller's transaction, on the Canvas it has just opened and
// whose revision it checked; gives the view of the new document.
std::expected<Json, ApiError> set_canvas_cards(const AgentsStore& store, DbConnection& connection,
                                               const Json& stored, const Json& cards);

}  // namespace elvast::agents
