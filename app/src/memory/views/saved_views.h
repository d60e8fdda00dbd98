#pragma once
// Saved views: named layouts and configurations of a scope's records, at
// most 50 per account, with at most one chosen view per scope. Changes carry
// the revision the writer read. Views write no events.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "db/db_row.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

inline constexpr std::int64_t kMaxSavedViews = 50;

// {config (parsed, null when damaged), id, layout, name, revision, scope,
// updatedAt} of a memory_views row selected with every column.
DbResult<Json> view_json(const DbRow& row);

// {chosen, scope, views (oldest first)} of a scope; the scope's refusals as
// parse_view_scope gives them. On the caller's locked connection.
std::expected<Json, ApiError> views_of_scope(const MemoryStore& store, DbConnection& connection,
                                             std::string_view scope);

// Inside the caller's write transaction: creates a view from {name, layout,
// config?, scope?, id?} or saves an existing one (its scope never changes);
// answers the view JSON. 400 for a bad document, 404 "View not found.", 428
// without a revision, 412 for a stale one, 413 past 50 views.
std::expected<Json, ApiError> upsert_view(const MemoryStore& store, DbConnection& connection, const Json& document,
                                          const std::optional<std::string>& expected_revision);

// Public: `upsert_view` in a write transaction of its own.
std::expected<Json, ApiError> save_view(MemoryStore& store, const Json& document,
                                        const std::optional<std::string>& expected_revision);

// Public: deletes the account's view with exactly that revision (its choices
// go with it); 412 "The view changed or no longer exists." otherwise.
std::expected<void, ApiError> delete_view(MemoryStore& store, std::string_view view_id,
                                          const std::optional<std::string>& expected_revision);

// Public: the views of a scope.
std::expected<Json, ApiError> list_views(MemoryStore& store, std::string_view scope);

// Public: makes a view of the scope its chosen one, or clears the choice
// without an id; answers the views of the scope. 404 "View not found." for a
// view that is not one of the scope's.
std::expected<Json, ApiError> choose_view(MemoryStore& store, std::string_view scope,
                                          const std::optional<std::string>& view_id);

}  // namespace elvast::memory
