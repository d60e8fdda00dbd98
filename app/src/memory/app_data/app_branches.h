#pragma once
// The application data branches of one account's Memory: the data of the
// web applications Corvana releases, one document per branch in the table
// memory_app_branches. Every operation runs on the store's one connection
// under its lock in one BEGIN IMMEDIATE transaction; a row is checked against
// its fingerprint on every read and never repaired behind the person's back.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/app_branch.h"
#include "core/json.h"

namespace elvast {
class DbConnection;
}

namespace elvast::memory {

class MemoryStore;

inline constexpr std::size_t kAppRecordLimit = 1000;
inline constexpr std::size_t kAppRecordKeyBytes = 128;
inline constexpr std::size_t kAppRecordsBytes = 1048576;
inline constexpr std::uint64_t kAppBranchAllowanceBytes = 67108864;
inline constexpr std::int64_t kAppBranchRowLimit = 256;
inline constexpr std::size_t kAppBranchNameChars = 120;

// 400 for more than 1,000 records, a key of 0 or more than 128 bytes or of
// other bytes than ASCII letters, digits, space, '-', '.', '_', or a value
// that is not an object; 413 when the map's compact text passes 1 MiB.
std::expected<void, ApiError> check_app_records(const Json::object_t& records);

// The stored text: compact JSON with the eight fields in their fixed order
// (id, projectId, parentBranchId, revision, records, baseline, role, name).
std::expected<std::string, ApiError> branch_document_text(const Branch& branch);
// The answer form: the eight fields, parentBranchId null when none.
Json serialize_branch(const Branch& branch);

// Inside the caller's transaction. 404 "That data branch is not in this
// project's Memory.", then the 409s of an edited, damaged or renamed row.
std::expected<Branch, ApiError> read_app_branch(DbConnection& connection, std::string_view account_id,
                                                std::string_view project_id, std::string_view branch_id);
// Inside the caller's transaction: the records checked, the allowance of all
// branches kept (507), then the row inserted (`is_new`) or rewritten.
std::expected<void, ApiError> store_app_branch(DbConnection& connection, std::string_view account_id,
                                               const Branch& branch, bool is_new);

// The account's branch of any project: 404 "That application data branch is
// not in this Memory.".
std::expected<Branch, ApiError> find_app_branch(MemoryStore& store, std::string_view branch_id);

// The project's branch, in a transaction of its own.
std::expected<Branch, ApiError> read_project_branch(MemoryStore& store, std::string_view project_id,
                                                   std::string_view branch_id);

// A new branch of the project: empty, or a copy of `source_id` (a branch of
// the same project) whose records also become its baseline. The role is
// "release" or "scratch" (400 otherwise); the name is cut to 120 characters;
// 507 once the table holds 256 branches, over every account.
std::expected<Branch, ApiError> fork_app_branch(MemoryStore& store, std::string_view project_id,
                                                const std::optional<std::string>& source_id, std::string_view name,
                                                std::string_view role);

// A copy of the account's branch `source_id`, of any project, as a new branch
// of that project; gives its id. 409 when the source is a verification copy.
std::expected<std::string, ApiError> copy_branch_for_release(MemoryStore& store, std::string_view source_id,
                                                             std::string_view name, std::string_view role);
// A new empty release branch of the project; gives its id.
std::expected<std::string, ApiError> create_release_branch(MemoryStore& store, std::string_view project_id,
                                                           std::string_view name);

// Replaces the branch's records when its revision is still `revision`, under
// a fresh revision: 409 "These records changed. Read the current revision
// before saving." otherwise. Gives the stored branch.
std::expected<Branch, ApiError> write_app_branch(MemoryStore& store, std::string_view project_id,
                                                 std::string_view branch_id, std::string_view revision,
                                                 const Json::object_t& records);
// Writes back a branch read by find_app_branch whose records a running
// release changed, under the revision it was read at.
std::expected<void, ApiError> write_runtime_branch(MemoryStore& store, const Branch& changed);
// The account's branch by id in its answer form.
std::expected<Json, ApiError> read_app_branch_json(MemoryStore& store, std::string_view branch_id);

}  // namespace elvast::memory
