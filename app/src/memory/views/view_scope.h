#pragma once
// A scope of Memory, shared by saved views and property schemas: `home` (the
// top level), `all`, or one record of the account.
#include <expected>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// The scope itself when it is "home", "all" or the lowercase UUID of a record
// of the account (trashed ones included); 404 for such an id without a
// record, 400 "Views belong to home, all or one record." for anything else.
std::expected<std::string, ApiError> parse_view_scope(const MemoryStore& store, DbConnection& connection,
                                                      std::string_view scope);

}  // namespace elvast::memory
