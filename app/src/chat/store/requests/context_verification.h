#pragma once
// Before a prepared turn runs, its Memory sources must still be what the
// agent was given, and the agent must still be allowed to read Memory.
#include <expected>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/memory_store.h"

namespace elvast::chat {

// A JSON object whose `status` is exactly "supplied".
bool is_supplied_source(const Json& source);
// Checks the manifest's supplied `sources`, then `request.references`, in
// order, stopping at the first that fails. Reads only.
std::expected<void, ApiError> verify_prepared_context(memory::MemoryStore& store, const Json& manifest,
                                                      const Json& agent_document);
// When the turn was prepared with the project's notes (`projectContext`
// offered), the agent must still read Memory and every note the turn was
// given must still stand at the revision it had then. Reads only.
std::expected<void, ApiError> verify_projected_notes(memory::MemoryStore& store, const Json& manifest,
                                                     const Json& agent_document);

}  // namespace elvast::chat
