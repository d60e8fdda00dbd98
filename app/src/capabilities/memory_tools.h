/*
 * Sets out the write tools' signatures, the limits they apply to arguments and the result they
 * share: JSON on success, an ApiError on failure. The tools do not call one another.
 */
#pragma once
// The Memory write tools, each run inside the caller's write transaction
// after execute_capability's common checks.
#include <expected>

#include "capabilities/capability_table.h"
#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::capabilities {

// Counted in bytes, for a body as well as for Markdown. The error text in memory_append spells it
// out as 64 KiB, so change the two together.
inline constexpr std::size_t kMaxToolTextBytes = 65536;
inline constexpr std::size_t kMaxTitleBytes = 300;
inline constexpr std::size_t kMaxLinkNoteBytes = 500;
// Counts top-level blocks. The messages in memory_create and memory_append contain the number 400
// as plain text and do not follow this constant.
inline constexpr std::size_t kMaxBlocksAtOnce = 400;

using ToolResult = std::expected<Json, ApiError>;

ToolResult memory_create(const memory::MemoryStore& store, DbConnection& connection, const ToolContext& context,
                         const Json& arguments);
ToolResult memory_update(const memory::MemoryStore& store, DbConnection& connection, const ToolContext& context,
                         const Json& arguments);
ToolResult memory_append(const memory::MemoryStore& store, DbConnection& connection, const ToolContext& context,
                         const Json& arguments);
ToolResult memory_link(const memory::MemoryStore& store, DbConnection& connection, const ToolContext& context,
                       const Json& arguments);
ToolResult memory_schema_save(const memory::MemoryStore& store, DbConnection& connection, const ToolContext& context,
                              const Json& arguments);
ToolResult memory_views_save(const memory::MemoryStore& store, DbConnection& connection, const Json& arguments);

}  // namespace elvast::capabilities
