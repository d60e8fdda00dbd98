#pragma once
// What was done to an agent and in its name: one activity document per
// change, appended inside the transaction of the change it describes.
#include <expected>
#include <string_view>

#include "agents/store/agents_store.h"

namespace elvast::agents {

// Completes the document with a new "id", "agentId" and "createdAt"
// (replacing any the writer set) and appends it. Runs in the caller's lock
// and transaction, so the change and its entry are stored together or not
// at all. 507 when the history allowance is full.
std::expected<Json, ApiError> record_agent_activity(const AgentsStore& store, DbConnection& connection,
                                                    std::string_view agent_id, const Json& document);

// {agentId, entries, truncated, documentChanges, documentChangesTruncated}:
// the agent's newest 200 activity documents (a damaged one as null) and the
// newest 100 Memory events it authored. Takes the store lock itself; 404 or
// 409 when the agent does not load.
std::expected<Json, ApiError> agent_activity(const AgentsStore& store, std::string_view agent_id);

// "job_" and 24 hexadecimal digits: the id form of delivery jobs.
bool is_delivery_job_id(std::string_view text);

}  // namespace elvast::agents
