#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// The stored file a record of `type` is to carry: images, videos and files
// need the id of a ready file of the account (400 without a text, 404 when
// no such file is ready); other types carry none (400 for a non-null value).
// `value` is null when the request has no blobId.
std::expected<std::optional<std::string>, ApiError> check_record_blob(const MemoryStore& store,
                                                                      DbConnection& connection, std::string_view type,
                                                                      const Json* value);

}  // namespace elvast::memory
