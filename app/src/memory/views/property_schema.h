#pragma once
// Property schemas: the typed properties (text, select, multi, number,
// checkbox, date, reference) that the direct children of a scope carry in
// their props. One document per account and scope, saved with the revision
// the writer read; every save appends a `schema.saved` event.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/actor.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

inline constexpr std::size_t kMaxDeclaredProperties = 32;

// The stored document with scope, revision and updatedAt set; for a scope
// never saved {properties: [], revision: null, scope}. On the caller's
// locked connection; the scope's refusals as parse_view_scope gives them.
std::expected<Json, ApiError> read_property_schema(const MemoryStore& store, DbConnection& connection,
                                                   std::string_view scope);
// The same for a scope the caller read from the store in this snapshot
// ("home", or a record's own parent), which needs no look of its own.
std::expected<Json, ApiError> read_known_scope_property_schema(const MemoryStore& store, DbConnection& connection,
                                                               const std::string& scope);

// Public: `read_property_schema` under the store lock.
std::expected<Json, ApiError> get_property_schema(MemoryStore& store, std::string_view scope);

// Inside the caller's write transaction: validates and normalises
// {properties: [...]}, checks the revision (404 when one is sent for a scope
// never saved, 428 without one for a saved scope, 412 when stale), stores it
// with a fresh revision and answers its read form.
std::expected<Json, ApiError> store_property_schema(const MemoryStore& store, DbConnection& connection,
                                                    std::string_view scope, const Json& document,
                                                    const std::optional<std::string>& expected_revision,
                                                    const Actor& actor);

// Public: `store_property_schema` in a write transaction of its own.
std::expected<Json, ApiError> save_property_schema(MemoryStore& store, std::string_view scope, const Json& document,
                                                   const std::optional<std::string>& expected_revision,
                                                   const Actor& actor);

// Checks a record's normalised props against the schema of `scope` (home
// when none): each declared property the record carries (names matched
// without ASCII case) must hold a value of its type; the first misfit is a
// 400 naming the property. Undeclared props and missing ones pass.
std::expected<void, ApiError> check_record_props(const MemoryStore& store, DbConnection& connection,
                                                 const std::optional<std::string>& scope, const Json& props);

}  // namespace elvast::memory
