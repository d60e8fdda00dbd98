#pragma once
// An agent's context preparation: its standing instructions and the Memory
// documents placed on its Canvas, decided card by card into one prepared
// text of at most 24 KiB, each source with the status that says whether it
// went in and, if not, why. Computed afresh on every call; stored only as a
// snapshot (preparation_snapshot.h).
#include <expected>
#include <string_view>

#include "agents/store/agents_store.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

inline constexpr std::size_t kContextBytes = 24576;
inline constexpr std::size_t kDocumentBytes = 12288;
inline constexpr std::int64_t kDocumentReads = 50;

// The ContextPreparation of the agent document, on the caller's locked
// connection inside its transaction; writes nothing.
std::expected<Json, ApiError> prepare_agent_context(const AgentsStore& store, DbConnection& connection,
                                                    const Json& agent);

// The agent's current preparation without its texts (the preview).
std::expected<Json, ApiError> agent_preparation(const AgentsStore& store, std::string_view agent_id);

}  // namespace elvast::agents
