#pragma once
// What the account stores, for the usage line and for Memory sync's folder
// choice: file and application data use, top-level folders, and the live
// records below a folder.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// Public: {applicationBytes, availableBytes (null), backend "this-computer",
// blobs, memoryBytes, quotaBytes (null), usedBytes}; released files are not
// counted.
std::expected<Json, ApiError> storage_usage(MemoryStore& store);

// Public: {id, title} of the live top-level folders, titles compared
// without regard to case.
std::expected<Json, ApiError> list_top_folders(MemoryStore& store);

// The ids of the live records below a folder (never the folder itself), or
// of the whole Memory without one, in order of depth, at most 40 levels.
std::expected<std::vector<std::string>, ApiError> live_subtree_ids(const MemoryStore& store,
                                                                   DbConnection& connection,
                                                                   const std::optional<std::string>& folder_id);

struct FolderCounts {
  std::int64_t records = 0;  // blocks are not counted
  std::int64_t files = 0;
};

// Public: the records and files below a folder, or in the whole Memory.
std::expected<FolderCounts, ApiError> count_folder_contents(MemoryStore& store,
                                                            const std::optional<std::string>& folder_id);

}  // namespace elvast::memory
