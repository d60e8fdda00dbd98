#pragma once
// The view of a Canvas that every Canvas answer carries: the stored document
// with its title, the board's limits, each card's display keys (a record
// card's title, excerpt and state) and, on an agent's Canvas, the settings
// block with the effective settings and the sources of its instructions.
// Built on the caller's locked connection inside its transaction; it writes
// nothing.
#include <expected>

#include "agents/store/agents_store.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

inline constexpr std::size_t kExcerptChars = 800;

std::expected<Json, ApiError> canvas_document_view(const AgentsStore& store, DbConnection& connection,
                                                   const Json& document);

}  // namespace elvast::agents
