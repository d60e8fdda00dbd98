#pragma once
// The two agents every profile has, the person's assistant (its main agent)
// and the Builder, made through the ordinary creation the first time
// something needs them; the lookups by starter; and the agents list.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/store/agents_store.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

// The create request of the Builder for "builder", of the assistant otherwise.
Json builtin_agent_request(std::string_view kind);
// The main agent's view: the first agent marked main; else the first active
// one, made main; else a new assistant (with a Builder), made main. One
// write transaction of its own, so two callers never both make an assistant.
std::expected<Json, ApiError> ensure_main_agent(const AgentsStore& store);
// The id of the first agent marked main that is not archived; creates nothing.
std::expected<std::optional<std::string>, ApiError> main_agent_id(const AgentsStore& store);
// The Builder, made when no active one exists; in the caller's transaction.
std::expected<Json, ApiError> ensure_builder_agent(const AgentsStore& store, DbConnection& connection);
// The first active agent whose starter is "builder".
std::optional<Json> find_builder_agent(const std::vector<Json>& agents);
// The first agent whose starter is the marker, archived ones included.
std::optional<Json> find_starter_agent(const std::vector<Json>& agents, std::string_view starter);
// {agents, connectors, executionAvailable, limit, local}; an empty profile
// gets its built-in agents first.
std::expected<Json, ApiError> list_agents(const AgentsStore& store);
bool is_archived(const Json& agent);

}  // namespace elvast::agents
