#pragma once
// The manager agents of three built-in applications (Corvana, Devices, the
// local server), recognised by their starter, made when missing, and each
// agent's profile page in the "System" folder of Memory.
#include <expected>
#include <string_view>

#include "agents/store/agents_store.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::agents {

// {agents: the three managers' views in table order, provisioned: true};
// all missing managers are made in one transaction, or none.
std::expected<Json, ApiError> ensure_manager_agents(const AgentsStore& store);
// {folderId, pageId, revision, title} of the agent's page, made (with the
// "System" folder when needed) at the first request or after the page went
// to the trash. One transaction of its own.
std::expected<Json, ApiError> ensure_agent_page_locked(const AgentsStore& store, std::string_view agent_id);

}  // namespace elvast::agents
