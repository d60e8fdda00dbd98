#pragma once
// A record's past, read from the event log: its history entries (with what
// it inherited from the records it was forked from) and its state at one
// event seq.
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// {at, revision, seq, state} of the record's newest record.* event at or
// before `seq`; 404 "This record did not exist at that point." without one.
// Runs on the caller's locked connection.
std::expected<Json, ApiError> record_version_at(const MemoryStore& store, DbConnection& connection,
                                                std::string_view record_id, std::int64_t seq);

// Public: the version of an existing record (404 for an unknown one).
std::expected<Json, ApiError> get_record_version(MemoryStore& store, std::string_view record_id, std::int64_t seq);

// Public: {id, entries, truncated}: the record's events newest first (at
// most 200), then those of its fork sources up to each fork point (at most 9
// generations, marked inherited); truncated once 200 entries are collected.
std::expected<Json, ApiError> record_history(MemoryStore& store, std::string_view record_id);

}  // namespace elvast::memory
