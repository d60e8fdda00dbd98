#pragma once
// Creating a record, or a whole tree of records (a page with its blocks, a
// folder with pages), from one JSON description: all of it or nothing.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/actor.h"
#include "memory/store/memory_record.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

inline constexpr std::int64_t kMaxRecordsPerCreation = 5000;

// The fields of a new record, normalised: JSON texts for data, props, tags.
struct RecordFields {
  std::string title;
  std::string body;
  std::string data;
  std::string props;
  std::string tags;
};

// Reads title, body, data, props and tags of a description for `type`; the
// first refusal (400) ends it.
std::expected<RecordFields, ApiError> read_record_fields(std::string_view type, const Json& description);

// Where a record of the tree goes: children get their parent row and an
// order key; the top record reads parentId, afterId and beforeId.
struct TreePlace {
  const MemoryRecord* parent = nullptr;
  std::optional<std::string> position;
};

// Inserts the described record and, recursively, its `children`, each with
// its `record.created` event; `counter` counts the records of the whole
// creation (at most 5000). Inside the caller's write transaction.
std::expected<MemoryRecord, ApiError> insert_record_tree(const MemoryStore& store, DbConnection& connection,
                                                         const Json& description, const Actor& actor,
                                                         const TreePlace& place, std::int64_t& counter);

// Inside the caller's write transaction: the tree insert within the record
// and page allowances, then the title links of other records; answers the
// new record opened with its content. Callers: create_record, the agent
// tools and the agents code.
std::expected<Json, ApiError> insert_new_record(const MemoryStore& store, DbConnection& connection,
                                                const Json& description, const Actor& actor);

// Public: `insert_new_record` in a write transaction of its own.
std::expected<Json, ApiError> create_record(MemoryStore& store, const Json& description, const Actor& actor);

}  // namespace elvast::memory
