/*
 * Creates the tables, indexes and triggers of a Memory database from SQL held in string constants.
 * create_memory_schema hands the batches one after another to run_batch, which turns a database
 * failure into an ApiError, and the first failure ends the run. IF NOT EXISTS looks only at an
 * object's name, so editing a column or a trigger body here has no effect on a database that
 * already holds that object.
 */
#include "memory/store/memory_schema.h"

#include "memory/store/memory_store.h"

namespace elvast::memory {
namespace {

// Deleting a record cascades through parent_id to its descendants, and from each of them to its
// tags and to edges at either end. blob_id has no cascade, so a blob row stays undeletable while a
// record names it. memory_events.record_id is no foreign key, which lets events outlive their
// record, and nothing in this batch keeps memory_search in step with memory_records. The update
// trigger compares the nullable columns with IS because `=` against NULL yields NULL, the WHEN
// would then not be true, and a change from NULL to 'x' would pass.
constexpr const char* kCoreSchema = R"sql(
CREATE TABLE IF NOT EXISTS memory_blobs(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  storage_key TEXT NOT NULL UNIQUE,
  location TEXT NOT NULL,
  bytes INTEGER NOT NULL CHECK(bytes>0),
  mime TEXT NOT NULL,
  sha256 TEXT NOT NULL,
  file_name TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('pending','ready','released')),
  created_at TEXT NOT NULL,
  release_after TEXT);
CREATE INDEX IF NOT EXISTS memory_blobs_account ON memory_blobs(account_id,state);

CREATE TABLE IF NOT EXISTS memory_records(
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  account_id TEXT NOT NULL,
  type TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  body TEXT NOT NULL DEFAULT '',
  data TEXT NOT NULL DEFAULT '{}',
  props TEXT NOT NULL DEFAULT '{}',
  tags TEXT NOT NULL DEFAULT '[]',
  parent_id TEXT REFERENCES memory_records(id) ON DELETE CASCADE,
  position TEXT NOT NULL,
  blob_id TEXT REFERENCES memory_blobs(id),
  revision TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  created_by TEXT NOT NULL,
  updated_by TEXT NOT NULL,
  deleted_at TEXT,
  trashed_with TEXT,
  forked_from TEXT,
  forked_at INTEGER);
CREATE INDEX IF NOT EXISTS memory_records_parent ON memory_records(parent_id,position);
CREATE INDEX IF NOT EXISTS memory_records_account ON memory_records(account_id,type,updated_at);
CREATE INDEX IF NOT EXISTS memory_records_title ON memory_records(account_id,title COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS memory_records_blob ON memory_records(blob_id);

CREATE TABLE IF NOT EXISTS memory_tags(
  record_id TEXT NOT NULL REFERENCES memory_records(id) ON DELETE CASCADE,
  tag TEXT NOT NULL,
  PRIMARY KEY(record_id,tag));
CREATE INDEX IF NOT EXISTS memory_tags_lookup ON memory_tags(tag);

CREATE VIRTUAL TABLE IF NOT EXISTS memory_search USING fts5(title,body,tags,tokenize='unicode61');

CREATE TABLE IF NOT EXISTS memory_edges(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  source_id TEXT NOT NULL REFERENCES memory_records(id) ON DELETE CASCADE,
  target_id TEXT NOT NULL REFERENCES memory_records(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  origin TEXT NOT NULL CHECK(origin IN ('manual','derived')),
  note TEXT,
  created_at TEXT NOT NULL,
  created_by TEXT NOT NULL,
  UNIQUE(source_id,target_id,type));
CREATE INDEX IF NOT EXISTS memory_edges_target ON memory_edges(target_id);
CREATE INDEX IF NOT EXISTS memory_edges_account ON memory_edges(account_id);

CREATE TABLE IF NOT EXISTS memory_events(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  account_id TEXT NOT NULL,
  record_id TEXT,
  kind TEXT NOT NULL,
  actor TEXT NOT NULL,
  revision TEXT,
  base_revision TEXT,
  data TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS memory_events_record ON memory_events(record_id,seq);
CREATE INDEX IF NOT EXISTS memory_events_account ON memory_events(account_id,seq);

CREATE TABLE IF NOT EXISTS memory_views(
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  scope TEXT NOT NULL,
  name TEXT NOT NULL,
  layout TEXT NOT NULL,
  config TEXT NOT NULL,
  revision TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS memory_views_scope ON memory_views(account_id,scope);

CREATE TABLE IF NOT EXISTS memory_view_choices(
  account_id TEXT NOT NULL,
  scope TEXT NOT NULL,
  view_id TEXT NOT NULL REFERENCES memory_views(id) ON DELETE CASCADE,
  PRIMARY KEY(account_id,scope));

CREATE TRIGGER IF NOT EXISTS memory_events_no_delete BEFORE DELETE ON memory_events
BEGIN
  SELECT RAISE(ABORT,'Memory events are append-only.');
END;
-- The one change an event may undergo: its data blanked when its record is purged.
CREATE TRIGGER IF NOT EXISTS memory_events_no_update BEFORE UPDATE ON memory_events
WHEN NOT (NEW.data='{"purged":true}'
  AND NEW.seq=OLD.seq AND NEW.id=OLD.id AND NEW.account_id=OLD.account_id
  AND NEW.kind=OLD.kind AND NEW.actor=OLD.actor AND NEW.created_at=OLD.created_at
  AND NEW.record_id IS OLD.record_id AND NEW.revision IS OLD.revision
  AND NEW.base_revision IS OLD.base_revision)
BEGIN
  SELECT RAISE(ABORT,'Memory events are append-only.');
END;
)sql";

// The primary key on record_id allows one origin per record, and that row goes when the record is
// deleted. A property schema is one document per account and scope, so saving it again has to
// replace the row, as a second plain insert fails on the key.
constexpr const char* kOriginsAndPropertySchemas = R"sql(
CREATE TABLE IF NOT EXISTS memory_origins(
  record_id TEXT PRIMARY KEY REFERENCES memory_records(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  conversation_id TEXT,
  message_id TEXT,
  turn_id TEXT,
  agent_id TEXT,
  created_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS memory_property_schemas(
  account_id TEXT NOT NULL,
  scope TEXT NOT NULL,
  document TEXT NOT NULL,
  revision TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY(account_id,scope));
)sql";

// CHECK(id=1) together with the primary key limits sync_link to a single row: a second insert with
// id 1 breaks the key, one with id 2 the check. In sync_map the key on local_id and the UNIQUE on
// remote_id make the pairing one to one. No table here has a foreign key to memory_records, so
// deleting a record leaves its sync rows in place.
constexpr const char* kSyncTables = R"sql(
CREATE TABLE IF NOT EXISTS sync_link(
  id INTEGER PRIMARY KEY CHECK(id=1),
  origin TEXT NOT NULL,
  account_id TEXT NOT NULL,
  email TEXT,
  workspace TEXT,
  local_root TEXT,
  remote_root TEXT NOT NULL,
  remote_root_title TEXT NOT NULL,
  created_at TEXT NOT NULL,
  last_sync_at TEXT,
  last_result TEXT);
CREATE TABLE IF NOT EXISTS sync_map(
  local_id TEXT PRIMARY KEY,
  remote_id TEXT NOT NULL UNIQUE,
  local_revision TEXT NOT NULL,
  remote_revision TEXT NOT NULL,
  synced_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sync_conflicts(
  id TEXT PRIMARY KEY,
  local_id TEXT,
  remote_id TEXT,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  local_state TEXT,
  remote_state TEXT,
  detected_at TEXT NOT NULL,
  resolved_at TEXT);
)sql";

// The adjacent literals join into one string of two statements, which is why each must keep its
// closing semicolon. The index is not unique: one account and project may own several branches.
constexpr const char* kAppBranches =
    "CREATE TABLE IF NOT EXISTS memory_app_branches(id TEXT PRIMARY KEY,account_id TEXT NOT NULL,"
    "project_id TEXT NOT NULL, document TEXT NOT NULL,fingerprint TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS memory_app_branches_owner ON memory_app_branches(account_id,project_id);";

// Opens no transaction of its own. Outside one, the statements ahead of a failing one stay in the
// database, and the next run passes over them and goes on from there.
std::expected<void, ApiError> run_batch(DbConnection& connection, const char* sql) {
  if (auto done = connection.execute_batch(sql); !done) return std::unexpected(api_error_from_database(done.error()));
  return {};
}

}  // namespace

// The table declares no foreign key, so this can also run by itself on a database that has none of
// the others.
std::expected<void, ApiError> create_app_branches_table(DbConnection& connection) {
  return run_batch(connection, kAppBranches);
}

std::expected<void, ApiError> create_memory_schema(DbConnection& connection) {
  // The core batch comes first because memory_origins refers to memory_records. If the second
  // batch fails, neither the sync tables nor the application branches are attempted, and the
  // caller gets that batch's error.
  for (const char* batch : {kCoreSchema, kOriginsAndPropertySchemas, kSyncTables}) {
    if (auto done = run_batch(connection, batch); !done) return done;
  }
  return create_app_branches_table(connection);
}

}  // namespace elvast::memory
