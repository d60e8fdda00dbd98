#pragma once
// The stored state of a record as the event log keeps it, and the tolerant
// readers of the JSON texts a record row holds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "memory/store/memory_record.h"

namespace elvast::memory {

// {blobId, body, data, deletedAt, parentId, position, props, tags, title,
// type}: the row's JSON texts parsed (null when damaged), absent optional
// fields as null. The base of every record event's data. Never fails.
Json record_snapshot_json(const MemoryRecord& record);

// A JSON array whose every element is a text, as a list; anything else
// (damaged text, another kind, a non-text element) gives the empty list.
std::vector<std::string> string_list_or_empty(std::string_view text);

// The value a stored JSON text holds, or an empty object when it does not parse.
Json json_object_or_empty(std::string_view text);

// The member of an object, or null when the value is no object or has no
// such key (stored states are read this way: a missing key counts as null).
// The answer lives as long as `object` (or for ever, when null): keep a copy
// where `object` is a temporary.
const Json& key_or_null(const Json& object, std::string_view key);

}  // namespace elvast::memory
