#pragma once
// A local agent: one document in local_agents with its own Canvas, whose
// setting cards hold its instructions, model, effort, tools and access.
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "agents/store/agents_store.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

// A profile holds at most this many agents, archived ones included.
inline constexpr std::size_t kAgentLimit = 100;

// The new agent document, its Canvas with five setting cards and its
// "agent.created" activity, inside the caller's transaction. `starter`
// marks a built-in role ("assistant", "builder", an application id).
std::expected<Json, ApiError> create_agent(const AgentsStore& store, DbConnection& connection, const Json& request,
                                           std::optional<std::string_view> starter);
// The document with the settings in force from its Canvas: "instructions",
// "personality" {access, accessText, canvasId, connector, effort, limited,
// model, provider, tools}, "children" [] and "runs" null.
std::expected<Json, ApiError> agent_json(const AgentsStore& store, DbConnection& connection, const Json& agent);
// One setting card per name, three to a row from the running index `first`.
Json agent_setting_cards(std::initializer_list<std::string_view> names, const Json& source, int first);

}  // namespace elvast::agents
