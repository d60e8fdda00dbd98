#pragma once
// The records of an application data branch as a released app's pages see
// them: keys "<collection>.<id>", the four keys the program sets on every
// save, and the content revision a change must send back.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/app_branch.h"
#include "core/json.h"

namespace elvast::delivery {

inline constexpr std::size_t kDataRecordBytes = 65536;

// "<collection>.<id>": the collection 1 to 40 of a-z 0-9 _ -, the id 1 to 64
// of A-Z a-z 0-9 . _ -; else 400 "Use a collection name and stable record ID.".
std::expected<std::string, ApiError> data_record_key(std::string_view collection, std::string_view id);
// The body (an object of at most 64 KiB of JSON) with id, a fresh revision,
// createdAt (the given value, else now) and updatedAt (now) set.
std::expected<Json, ApiError> new_data_record(const Json& body, std::string_view id,
                                              const std::optional<Json>& created_at);
// The record with "revision" set to the first 13 hex digits of the SHA-256 of
// its compact JSON text, read as a number.
Json with_content_revision(const Json& record);
// 428 without a revision, 412 when it is not the record's content revision.
std::expected<void, ApiError> check_data_record_revision(const Json& stored, std::optional<std::int64_t> revision);
// {"collections": {<collection>: <count>}}
Json count_data_collections(const Branch& branch);
// {"collection", "records"} in key order; 400 "Use a valid collection name.".
std::expected<Json, ApiError> list_collection_records(const Branch& branch, std::string_view collection);

}  // namespace elvast::delivery
