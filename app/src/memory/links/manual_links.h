#pragma once
// Manual links: relationships a person, an agent or sync chose between two
// records (`related`, `depends_on`, `source`, ...), each written with an
// edge event on its source record.
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/actor.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

inline constexpr std::size_t kMaxLinkNoteChars = 500;
inline constexpr std::int64_t kMaxOutgoingLinks = 500;

// 1 to 60 characters: a lower-case ASCII letter, then lower-case letters,
// digits, "_", ":", "." or "-".
bool is_link_type_name(std::string_view type);

// Inside the caller's write transaction: links {sourceId, targetId, type
// (default related), note} and answers the link JSON, or the existing link
// when the source, target and type are linked already. Refusals (400, 404,
// 409, 413) write nothing.
std::expected<Json, ApiError> insert_link(const MemoryStore& store, DbConnection& connection, const Json& request,
                                          const Actor& actor);

// Public: `insert_link` in a write transaction of its own.
std::expected<Json, ApiError> create_link(MemoryStore& store, const Json& request, const Actor& actor);

// Public: removes a manual link of the account ({id, removed: true}); 404
// for no such link, 409 for a derived one.
std::expected<Json, ApiError> delete_link(MemoryStore& store, std::string_view link_id, const Actor& actor);

}  // namespace elvast::memory
