#pragma once
// Changing the content of one record (type, title, body, data, props, tags,
// file) under the revision its writer read. Every key sent counts as set by
// the writer in the record's provenance.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/actor.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// The shared revision test of record writes: 428 "Read the record before
// changing it, and send its revision." when none (or an empty one) is sent,
// 412 "This record changed. Read it again before saving." when it differs.
std::expected<void, ApiError> check_sent_revision(const std::optional<std::string>& sent, std::string_view stored);

// Inside the caller's write transaction: applies the changes (keys among
// type, title, body, data, props, tags, blobId) and answers the record JSON.
// 400 for another key, 404, 409 for a trashed record, 428/412 for the
// revision, then the type rules and each field's own refusal. A file the
// record no longer uses is added to `released_files`, for the caller to
// remove once the transaction has committed (`remove_released_files`).
std::expected<Json, ApiError> apply_record_update(const MemoryStore& store, DbConnection& connection,
                                                  std::string_view record_id, const Json& changes,
                                                  const std::optional<std::string>& sent_revision,
                                                  const Actor& actor,
                                                  std::vector<std::filesystem::path>& released_files);

// Public: `apply_record_update` in a write transaction of its own.
std::expected<Json, ApiError> update_record(MemoryStore& store, std::string_view record_id, const Json& changes,
                                            const std::optional<std::string>& sent_revision, const Actor& actor);

}  // namespace elvast::memory
