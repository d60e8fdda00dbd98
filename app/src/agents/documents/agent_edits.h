#pragma once
// The person's changes of an agent from the Agents page: name, links and
// instructions; a new agent from a request or a short description; the
// main agent; and the grant of Memory write access. Each change runs in one
// BEGIN IMMEDIATE transaction and answers the agent's view.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agents/store/agents_store.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

// `agent_json` of one agent under the store lock.
std::expected<Json, ApiError> read_agent(const AgentsStore& store, std::string_view agent_id);
std::expected<Json, ApiError> update_agent(const AgentsStore& store, std::string_view agent_id, const Json& body,
                                           const std::optional<std::string>& revision);
std::expected<Json, ApiError> create_agent_from_body(const AgentsStore& store, const Json& body);
std::expected<Json, ApiError> make_main_agent(const AgentsStore& store, std::string_view agent_id,
                                              const std::optional<std::string>& revision);
// Sets the Memory level of the agent's access card to "write", keeping the others.
std::expected<Json, ApiError> allow_agent_memory_writes(const AgentsStore& store, std::string_view agent_id);
// Archives the agent (no longer main) under its current revision.
std::expected<void, ApiError> archive_agent(const AgentsStore& store, std::string_view agent_id,
                                            const std::optional<std::string>& revision);

}  // namespace elvast::agents
