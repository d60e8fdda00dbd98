#pragma once
// The Canvas chooser and its record picker: every Canvas of the profile
// (home first, then the newest), and the Memory records a person may place
// on a board, searched by words or listed newest first.
#include <expected>
#include <string_view>

#include "agents/store/agents_store.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

// {canvases, limits}; makes the home Canvas first when it is missing.
std::expected<Json, ApiError> list_canvases(const AgentsStore& store);
// {nextCursor, records: [{id, title, type}]}: a search for `q`, or, without
// words, the newest records from `after` (folders by title in front on the
// first page).
std::expected<Json, ApiError> search_canvas_records(const AgentsStore& store, std::string_view q, std::int64_t after);

}  // namespace elvast::agents
