#pragma once
// Field provenance: for each field group of a record (title; body; data with
// type and blobId; placement with parentId and position), whether its current
// content was set or approved by a person. Every record event written by the
// write path carries the record's provenance; older or purged events are
// replayed instead.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// Always handled in this order.
inline constexpr std::array<std::string_view, 4> kFieldGroups = {"title", "body", "data", "placement"};

// The snapshot keys a group covers.
std::span<const std::string_view> field_group_keys(std::string_view group);

// True when every key of the group holds equal JSON in both states (a missing
// key, or a state that is no object, counts as null).
bool field_group_unchanged(std::string_view group, const Json& before, const Json& after);

// {title, body, data, placement} all false.
Json default_provenance();

struct RecordProvenance {
  Json state;       // the data of the newest record event, or null without one
  Json provenance;  // {title, body, data, placement}
};

// The record's stored state and provenance as of its newest record event at
// or before `max_seq` (no bound when none). Runs on the caller's connection.
std::expected<RecordProvenance, ApiError> read_record_provenance(const MemoryStore& store, DbConnection& connection,
                                                                 std::string_view record_id,
                                                                 std::optional<std::int64_t> max_seq);

// The provenance object of an account's record (404 for an unknown record).
std::expected<Json, ApiError> get_record_provenance(const MemoryStore& store, DbConnection& connection,
                                                    std::string_view record_id);

}  // namespace elvast::memory
