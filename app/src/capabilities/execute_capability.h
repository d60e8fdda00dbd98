#pragma once
// The write half of the agent tools: every tool call whose capability does
// more than read. The caller holds the Memory store's lock and an open
// BEGIN IMMEDIATE transaction, committed on a result and rolled back on an
// error, so all writes of one call land together or not at all.
#include <expected>
#include <string_view>

#include "capabilities/capability_table.h"
#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::capabilities {

// Looks the tool up, checks the context's access, takes one of the turn's
// changes (kept even when the call then fails) and runs the tool. The
// result object is what the model is told.
std::expected<Json, ApiError> execute_capability(const memory::MemoryStore& store, DbConnection& connection,
                                                 ToolContext& context, std::string_view name, const Json& arguments);

}  // namespace elvast::capabilities
