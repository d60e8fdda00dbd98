#pragma once
// The trash: a record goes there with everything live below it, comes back
// with what went with it, or is deleted for good with its history blanked.
// Only trash roots (records trashed themselves) are listed, restored and purged.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/actor.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// Public: moves a live record and its live descendants to the trash (one
// timestamp for all; the descendants remember the root) and answers {id,
// deletedAt, inside, revision}. 404, 409 when already trashed, 428/412 for
// the revision.
std::expected<Json, ApiError> delete_record(MemoryStore& store, std::string_view record_id,
                                            const std::optional<std::string>& sent_revision, const Actor& actor);

// Public: brings a trash root and what was trashed with it back (to the top
// level when its folder is still trashed, or a level up when its parent no
// longer takes its type) and answers its record JSON. 409 for a live record,
// one trashed with another, or a block whose page is still trashed.
std::expected<Json, ApiError> restore_record(MemoryStore& store, std::string_view record_id, const Actor& actor);

// Public: {records: summaries of the 200 most recently trashed roots}.
std::expected<Json, ApiError> list_trash(MemoryStore& store);

// Public: deletes a trash root and everything below it for good (rows,
// search rows, links, origins, scoped views, unused files; their events
// keep only {"purged":true}) and answers {id, purged}. 409 unless it is a
// trash root.
std::expected<Json, ApiError> purge_record(MemoryStore& store, std::string_view record_id, const Actor& actor);

}  // namespace elvast::memory
