#pragma once
// Reading the whole workspace tree under the synced folder: folders listed
// page by page (at most 2000 listings), other records fetched by id with
// their blocks inside. Reads only; a walk that fails hands back nothing. A
// tree that names a record twice (a cycle) or nests deeper than the limit is
// refused with a sentence.
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "memory/sync/workspace_client.h"
#include "memory/sync/workspace_record.h"

namespace elvast::memory {

inline constexpr std::size_t kMaxWorkspaceFolderListings = 2000;
// Levels below the synced folder; Memory itself nests at most 32 deep.
inline constexpr std::uint64_t kMaxWorkspaceDepth = 64;

std::expected<WorkspaceRecords, ApiError> read_workspace_records(WorkspaceClient& client, std::string_view root_id);

// The answer's `error` text, else the fallback sentence.
std::string answer_error(const Json& value, std::string_view fallback);
// The answer's `key` text, else the empty text.
std::string answer_text(const Json& value, std::string_view key);

}  // namespace elvast::memory
