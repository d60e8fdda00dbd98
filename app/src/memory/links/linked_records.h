#pragma once
// The links of one record listed with the record at their other end; for a
// page or note, the links of its live blocks count as its own and links
// between its own blocks are not shown.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_record.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// {incoming, outgoing}: the links leaving the record's id set each way (at
// most 500, oldest first), each link JSON with `record` {id, type, title,
// body? (first 160 characters, blocks only), root (the holder when another
// record, else null)}; links whose other end is missing or trashed are left
// out.
std::expected<Json, ApiError> record_links_json(const MemoryStore& store, DbConnection& connection,
                                                const MemoryRecord& record);
// The same for a record whose id set (the record and its live blocks, as
// record_links_json gathers them) the caller already holds.
std::expected<Json, ApiError> links_of_ids_json(const MemoryStore& store, DbConnection& connection,
                                                const std::vector<std::string>& ids);

// Public: the links of a record (trashed records too); 404 for an unknown one.
std::expected<Json, ApiError> list_record_links(MemoryStore& store, std::string_view record_id);

}  // namespace elvast::memory
