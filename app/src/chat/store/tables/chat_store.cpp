/*
 * Lays down the chat tables in an account's Memory database and hands out the handle that chat
 * operations work through. Opening first compares the account, then runs the table script and the
 * column additions as one write, and returns a `ChatStore` once that has succeeded. The whole
 * sequence repeats on every open, so each step has to leave existing tables and their rows as they
 * are.
 */
#include "chat/store/tables/chat_store.h"

#include "core/try.h"
#include "db/db_query.h"
#include "db/db_schema.h"

namespace elvast::chat {
namespace {

// Every statement may run on every start; `settings` of the conversations is
// added by the migration below, never by this script.
constexpr std::string_view kChatTables = R"sql(
CREATE TABLE IF NOT EXISTS chat_conversations(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  title TEXT NOT NULL,
  initial_title TEXT NOT NULL,
  revision TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'chat',
  writable INTEGER NOT NULL DEFAULT 1,
  linked_id TEXT,
  origin_id TEXT);
CREATE INDEX IF NOT EXISTS chat_owner ON chat_conversations(account_id, updated_at, id);
CREATE TABLE IF NOT EXISTS chat_participants(
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES chat_conversations(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN ('person','agent')),
  actor_id TEXT NOT NULL,
  UNIQUE(conversation_id, kind, actor_id));
CREATE TABLE IF NOT EXISTS chat_messages(
  sequence INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  conversation_id TEXT NOT NULL REFERENCES chat_conversations(id) ON DELETE CASCADE,
  participant_id TEXT NOT NULL REFERENCES chat_participants(id),
  body TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  refs TEXT NOT NULL,
  created_at TEXT NOT NULL,
  reply_to TEXT,
  turn_id TEXT);
CREATE INDEX IF NOT EXISTS chat_history ON chat_messages(conversation_id, sequence);
CREATE TABLE IF NOT EXISTS chat_agents(
  conversation_id TEXT PRIMARY KEY REFERENCES chat_conversations(id) ON DELETE CASCADE,
  agent_id TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS chat_views(
  account_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL REFERENCES chat_conversations(id) ON DELETE CASCADE,
  pinned INTEGER NOT NULL DEFAULT 0,
  pinned_at TEXT,
  read_sequence INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(account_id, conversation_id));
CREATE TABLE IF NOT EXISTS chat_turns(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL REFERENCES chat_conversations(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  agent_id TEXT NOT NULL,
  agent_name TEXT NOT NULL,
  state TEXT NOT NULL,
  message TEXT NOT NULL DEFAULT '',
  request_message_id TEXT,
  reply_message_id TEXT NOT NULL,
  manifest TEXT NOT NULL,
  prompt TEXT NOT NULL,
  system TEXT NOT NULL,
  model TEXT,
  effort TEXT,
  usage TEXT NOT NULL DEFAULT 'null',
  blocker TEXT,
  partial TEXT,
  runner_pid INTEGER,
  runner_mark TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  started_at TEXT,
  ended_at TEXT);
CREATE INDEX IF NOT EXISTS chat_turns_conversation ON chat_turns(conversation_id, created_at);
CREATE INDEX IF NOT EXISTS chat_turns_state ON chat_turns(state, created_at);
CREATE INDEX IF NOT EXISTS chat_turns_agent ON chat_turns(account_id, agent_id, created_at);
CREATE TABLE IF NOT EXISTS chat_turn_requests(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  turn_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  created_at TEXT NOT NULL,
  taken_at TEXT);
CREATE TABLE IF NOT EXISTS chat_tool_calls(
  turn_id TEXT NOT NULL,
  call_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  name TEXT NOT NULL,
  arguments_sha256 TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('done','failed')),
  result TEXT NOT NULL,
  touched TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  PRIMARY KEY(turn_id, call_id));
CREATE TABLE IF NOT EXISTS chat_jobs(
  request_id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  conversation_id TEXT NOT NULL REFERENCES chat_conversations(id) ON DELETE CASCADE,
  job_id TEXT NOT NULL UNIQUE,
  project_id TEXT NOT NULL,
  agent_id TEXT,
  turn_id TEXT NOT NULL,
  start_message_id TEXT,
  end_message_id TEXT,
  end_at TEXT,
  created_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS chat_jobs_conversation ON chat_jobs(conversation_id, created_at);
CREATE TABLE IF NOT EXISTS chat_consultations(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  origin_id TEXT NOT NULL REFERENCES chat_conversations(id) ON DELETE CASCADE,
  exchange_id TEXT NOT NULL,
  sender_id TEXT NOT NULL,
  recipient_id TEXT NOT NULL,
  turn_id TEXT NOT NULL,
  note_message_id TEXT NOT NULL,
  noted INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS chat_consultations_origin ON chat_consultations(origin_id, created_at);
)sql";

// Takes an empty and an older database through the same steps. IF NOT EXISTS skips a table that is
// already there without comparing its columns, so a column new to the script does not reach older
// databases by itself; it also needs an `add_column_if_missing` call here. The script runs first,
// since an empty database has no table to alter.
std::expected<void, ApiError> create_tables(DbConnection& connection) {
  // The tables that reference a conversation declare ON DELETE CASCADE, but `chat_turn_requests`
  // and `chat_tool_calls` hold a plain turn_id with no reference, so no cascade reaches them.
  // Message sequences use AUTOINCREMENT: the number of a deleted message is not handed out again,
  // and a stored position such as `read_sequence` keeps its meaning.
  TRY(memory::from_database(connection.execute_batch(kChatTables)));
  // SQLite adds a NOT NULL column only with a non-null default; the default also gives existing
  // rows an empty settings object.
  TRY(memory::from_database(
      add_column_if_missing(connection, "chat_conversations", "settings", "TEXT NOT NULL DEFAULT '{}'")));
  // Beside runner_pid: the claiming process's boot and start time, which tell
  // it from a later process given the same id.
  TRY(memory::from_database(add_column_if_missing(connection, "chat_turns", "runner_mark", "TEXT")));
  return {};
}

}  // namespace

std::expected<ChatStore, ApiError> open_chat_schema(std::shared_ptr<memory::MemoryStore> store,
                                                    std::string_view account_id) {
  // Compared before the write, so a refused account leaves the database unchanged. `store` must
  // not be null, as it is dereferenced here without a test.
  if (account_id != store->account_id()) {
    return std::unexpected(api_error(403, "Use this local profile's own Memory for conversations."));
  }
  TRY(store->write(create_tables));
  // Braces evaluate left to right, so the account text is copied before the store is moved; the
  // view may point into that store.
  return ChatStore{std::string(account_id), std::move(store)};
}

}  // namespace elvast::chat
