#pragma once
// The agents of one profile, their Canvases, context snapshots and activity,
// in four tables of the profile's memory.sqlite. The store owns no connection
// and no lock: every operation runs on the Memory store's connection under
// its lock, so agent work is serialised with Memory, chat and the feed.
//
// Operations that take a `DbConnection&` neither lock nor begin a
// transaction: their caller holds the lock and, for writes, one
// BEGIN IMMEDIATE transaction (`MemoryStore::write`).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast {

// The profile's Memory store, handed out only once the agent tables exist.
struct AgentsStore {
  std::shared_ptr<memory::MemoryStore> memory;

  const std::string& account_id() const { return memory->account_id(); }
};

}  // namespace elvast

namespace elvast::agents {

// The account's agent history (the documents of all four tables) may hold at
// most this many bytes of text.
inline constexpr std::int64_t kAgentHistoryAllowance = 64ll * 1024 * 1024;

// Creates the tables when missing and gives built-in agents still carrying an
// old default name their current one, in one transaction. 403 when the
// account is not the Memory store's own.
std::expected<std::shared_ptr<AgentsStore>, ApiError> open_agents_store(std::shared_ptr<memory::MemoryStore> memory,
                                                                         std::string_view account_id);

// Inserts the agent or replaces its document in place (keeping its creation
// order). A row of the same id under another account is left untouched and
// the save still succeeds.
std::expected<void, ApiError> save_agent(const AgentsStore& store, DbConnection& connection, const Json& document);

// One verified agent: 404 when the profile has none of that id, 409 when its
// row was changed outside the program.
std::expected<Json, ApiError> load_agent(const AgentsStore& store, DbConnection& connection, std::string_view id);

// Every agent of the profile in creation order; the first one that fails to
// load fails the whole list.
std::expected<std::vector<Json>, ApiError> load_agents(const AgentsStore& store, DbConnection& connection);

// 507 when adding `added_bytes` would take the account past the allowance.
// The whole new text counts, even when it replaces a stored one.
std::expected<void, ApiError> check_agent_history_allowance(const AgentsStore& store, DbConnection& connection,
                                                            std::int64_t added_bytes);

// A built-in assistant still named by an earlier version's default.
bool needs_persona_rename(const Json& agent);

// The text member of a document, or "" when it is missing or not a text.
std::string text_member(const Json& document, std::string_view key);

// Whether the document is an object whose "id" is the text `id`.
bool has_text_id(const Json& document, std::string_view id);

}  // namespace elvast::agents
