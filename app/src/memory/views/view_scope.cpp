/*
 * Settles the two fixed words without touching the database and refuses text that is not a UUID
 * before the record lookup, so only well-formed ids are looked up.
 */
#include "memory/views/view_scope.h"

#include "core/try.h"
#include "core/uuid.h"
#include "memory/store/memory_record.h"

namespace elvast::memory {

std::expected<std::string, ApiError> parse_view_scope(const MemoryStore& store, DbConnection& connection,
                                                      std::string_view scope) {
  if (scope == "home" || scope == "all") return std::string(scope);
  if (!is_uuid_text(scope)) return std::unexpected(api_error(400, "Views belong to home, all or one record."));
  TRY(require_record_exists(store, connection, scope));
  return std::string(scope);
}

}  // namespace elvast::memory
