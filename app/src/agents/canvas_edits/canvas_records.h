#pragma once
// The Memory records a Canvas shows, opened and edited in place: plain-text
// kinds (notes, prompts, instructions, conversations) change whole from the
// Canvas; a new note is written straight onto a Canvas with its card.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agents/store/agents_store.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

// {editable, id, revision, text, title, type}.
std::expected<Json, ApiError> read_canvas_record(const AgentsStore& store, std::string_view record_id);
// Changes the title and text of an editable record under its revision.
std::expected<Json, ApiError> edit_canvas_record(const AgentsStore& store, std::string_view record_id,
                                                 const Json& body, const std::optional<std::string>& revision);
// A new top-level note and its card on the Canvas, together or not at all.
std::expected<Json, ApiError> add_canvas_note(const AgentsStore& store, std::string_view canvas_id, const Json& body,
                                              const std::optional<std::string>& revision);

}  // namespace elvast::agents
