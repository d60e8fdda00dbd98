/*
 * Opens the agents tables inside a profile's Memory database and saves, loads and measures the
 * agent documents in them. Opening creates what is missing and then gives starters that still have
 * an old default name the current one. Saving checks the history allowance and stores a
 * fingerprint next to the text, which loading hands to the parser together with that text. The
 * functions that take a connection do no locking of their own and rely on the caller's write or
 * lock.
 */
#include "agents/store/agents_store.h"

#include "agents/store/agent_activity.h"
#include "agents/store/stored_document.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::agents {
namespace {

// Runs on each open, so every statement says IF NOT EXISTS, and changing a definition here does
// not alter a table that already exists. The UNIQUE pair allows one Canvas per anchor in an
// account. The two triggers abort any update or delete of a context row, so code can only add
// them.
constexpr std::string_view kAgentTables =
    "CREATE TABLE IF NOT EXISTS local_agents(id TEXT PRIMARY KEY,account_id TEXT NOT NULL,document TEXT NOT "
    "NULL,fingerprint TEXT NOT NULL);\n"
    "                CREATE INDEX IF NOT EXISTS local_agents_owner ON local_agents(account_id);\n"
    "                CREATE TABLE IF NOT EXISTS local_agent_canvases(id TEXT PRIMARY KEY,account_id TEXT NOT "
    "NULL,anchor TEXT NOT NULL,document TEXT NOT NULL,fingerprint TEXT NOT NULL,UNIQUE(account_id,anchor));\n"
    "                CREATE TABLE IF NOT EXISTS local_agent_contexts(id TEXT PRIMARY KEY,account_id TEXT NOT "
    "NULL,agent_id TEXT NOT NULL,document TEXT NOT NULL,fingerprint TEXT NOT NULL);\n"
    "                CREATE INDEX IF NOT EXISTS local_agent_contexts_owner ON "
    "local_agent_contexts(account_id,agent_id);\n"
    "                CREATE TABLE IF NOT EXISTS local_agent_activity(seq INTEGER PRIMARY KEY,id TEXT NOT NULL "
    "UNIQUE,account_id TEXT NOT NULL,agent_id TEXT NOT NULL,document TEXT NOT NULL);\n"
    "                CREATE INDEX IF NOT EXISTS local_agent_activity_owner ON "
    "local_agent_activity(account_id,agent_id,seq);\n"
    "                CREATE TRIGGER IF NOT EXISTS local_agent_contexts_immutable_update BEFORE UPDATE ON "
    "local_agent_contexts BEGIN SELECT RAISE(ABORT,'Context snapshots are immutable'); END;\n"
    "                CREATE TRIGGER IF NOT EXISTS local_agent_contexts_immutable_delete BEFORE DELETE ON "
    "local_agent_contexts BEGIN SELECT RAISE(ABORT,'Context snapshots are retained'); END;";

constexpr std::string_view kCurrentAssistantName = "Tibrel";

// Runs on each open but changes an agent once: after the rename its name no longer matches
// needs_persona_rename.
std::expected<void, ApiError> rename_legacy_assistants(const AgentsStore& store, DbConnection& connection) {
  auto agents = TRY(load_agents(store, connection));
  for (auto& agent : agents) {
    if (!needs_persona_rename(agent)) continue;
    agent["name"] = kCurrentAssistantName;
    // Before the save and the activity entry, so that the stored document and the agentRevision in
    // the entry come from the same state.
    touch_agent_record(agent);
    TRY(save_agent(store, connection, agent));
    TRY(record_agent_activity(store, connection, text_member(agent, "id"),
                              {{"kind", "agent.renamed"},
                               {"actor", {{"kind", "system"}}},
                               {"agentRevision", agent["revision"]},
                               {"status", "starter-default"}}));
  }
  return {};
}

}  // namespace

// Missing, not text and not an object all give an empty string, so a caller cannot tell them from
// a stored empty text.
std::string text_member(const Json& document, std::string_view key) {
  if (!document.is_object()) return {};
  auto found = document.find(key);
  return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Not the same as comparing text_member: a document without an id does not match here even when
// the id asked for is empty.
bool has_text_id(const Json& document, std::string_view id) {
  if (!document.is_object()) return false;
  auto found = document.find("id");
  return found != document.end() && found->is_string() && *found == id;
}

// True only while the default name is untouched: starter "assistant" still called "Assistant", or
// the main agent without a starter still called "Main agent". Any other name is kept.
bool needs_persona_rename(const Json& agent) {
  if (!agent.is_object()) return false;
  const auto starter = agent.find("starter");
  const auto name = agent.find("name");
  auto named = [&](std::string_view text) { return name != agent.end() && name->is_string() && *name == text; };
  if (starter != agent.end() && starter->is_string() && *starter == "assistant" && named("Assistant")) return true;
  const auto main = agent.find("main");
  const bool no_starter = starter == agent.end() || starter->is_null();
  // Compared as a JSON boolean, so the text "true" or the number 1 does not count.
  return main != agent.end() && *main == true && no_starter && named("Main agent");
}

// Memory must not be null, since it is read at once. Another account's id is refused with 403
// before anything is written.
std::expected<std::shared_ptr<AgentsStore>, ApiError> open_agents_store(std::shared_ptr<memory::MemoryStore> memory,
                                                                         std::string_view account_id) {
  if (account_id != memory->account_id()) {
    return std::unexpected(api_error(403, "Use this local profile's own Memory."));
  }
  auto store = std::make_shared<AgentsStore>(AgentsStore{std::move(memory)});
  // Tables first, since the rename reads from them. An error in either step is returned in place
  // of the store.
  TRY(store->memory->write([&](DbConnection& connection) -> std::expected<void, ApiError> {
    TRY(memory::from_database(connection.execute_batch(kAgentTables)));
    return rename_legacy_assistants(*store, connection);
  }));
  return store;
}

std::expected<void, ApiError> save_agent(const AgentsStore& store, DbConnection& connection, const Json& document) {
  const std::string text = canonical_document_text(document);
  // Adds the whole new text to what is stored now, including the version about to be replaced, so
  // an update needs room for its full size.
  TRY(check_agent_history_allowance(store, connection, static_cast<std::int64_t>(text.size())));
  // No column list, so the four values must follow the order in kAgentTables. When the id already
  // belongs to another account, the WHERE leaves that row as it is.
  TRY(memory::from_database(connection.execute(
      "INSERT INTO local_agents VALUES(?,?,?,?) ON CONFLICT(id) DO UPDATE SET "
      "document=excluded.document,fingerprint=excluded.fingerprint WHERE account_id=excluded.account_id",
      text_member(document, "id"), store.account_id(), text, document_fingerprint(document))));
  return {};
}

// Filters on the account as well as the id, so another account's agent answers 404, just as an
// unknown one does.
std::expected<Json, ApiError> load_agent(const AgentsStore& store, DbConnection& connection, std::string_view id) {
  auto row = TRY(memory::from_database(query_optional(
      connection, "SELECT document,fingerprint FROM local_agents WHERE id=? AND account_id=?",
      [](const DbRow& row) { return read_columns<std::string, std::string>(row); }, std::string(id),
      store.account_id())));
  if (!row) return std::unexpected(api_error(404, "Agent not found in this local profile."));
  auto document = TRY(parse_stored_document(std::get<0>(*row), std::get<1>(*row)));
  // The row was found by its id column; this checks that the document inside still carries the
  // same id.
  if (!has_text_id(document, id)) return std::unexpected(api_error(409, "Agent identity changed outside Elvast."));
  return document;
}

// Oldest first: updating in place keeps the rowid, so saving an agent does not move it. Each id
// goes through load_agent and its checks, and the first agent that fails ends the list with its
// error.
std::expected<std::vector<Json>, ApiError> load_agents(const AgentsStore& store, DbConnection& connection) {
  auto ids = TRY(memory::from_database(query_text_column(
      connection, "SELECT id FROM local_agents WHERE account_id=? ORDER BY rowid", store.account_id())));
  std::vector<Json> agents;
  agents.reserve(ids.size());
  for (const auto& id : ids) agents.push_back(TRY(load_agent(store, connection, id)));
  return agents;
}

std::expected<void, ApiError> check_agent_history_allowance(const AgentsStore& store, DbConnection& connection,
                                                            std::int64_t added_bytes) {
  // The cast to BLOB makes length() count bytes and not characters: "é" is one character but two
  // bytes in UTF-8. A sum over no rows is NULL and would turn the whole total into NULL, hence a
  // coalesce around each part. The single ?1 serves all four tables.
  auto used = TRY(memory::from_database(query_optional(
      connection,
      "SELECT\n"
      "            coalesce((SELECT sum(length(CAST(document AS BLOB))) FROM local_agents WHERE account_id=?1),0)+\n"
      "            coalesce((SELECT sum(length(CAST(document AS BLOB))) FROM local_agent_canvases WHERE "
      "account_id=?1),0)+\n"
      "            coalesce((SELECT sum(length(CAST(document AS BLOB))) FROM local_agent_contexts WHERE "
      "account_id=?1),0)+\n"
      "            coalesce((SELECT sum(length(CAST(document AS BLOB))) FROM local_agent_activity WHERE "
      "account_id=?1),0)",
      [](const DbRow& row) { return row.integer(0); }, store.account_id())));
  // Filling the allowance exactly is allowed; one byte more is refused.
  if (used.value_or(0) + added_bytes > kAgentHistoryAllowance) {
    return std::unexpected(
        api_error(507, "Local agent history's 64 MiB allowance is full. Existing history is retained."));
  }
  return {};
}

}  // namespace elvast::agents
