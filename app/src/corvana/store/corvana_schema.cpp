/*
 * Holds the store's tables, indexes and triggers as one SQL text and runs it as a single batch on
 * the given connection. Versions and contributions hang from their project by cascading foreign
 * keys and go when it is deleted. Events carry the project id without a reference, so the log
 * outlives its project.
 */
#include "corvana/store/corvana_schema.h"

namespace elvast::corvana {
namespace {

// Project names are unique whatever their case ("Garden" and "garden" collide), though SQLite's
// built-in lower() folds ASCII letters only. The partial index lets many versions go without a
// label while a label stays unique in its project. accepted_version_id and contribution_id have no
// foreign key, so the code that writes them must keep them right. A column added here does not
// reach a database that already has the table.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS corvana_projects(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL,
  entry TEXT,
  revision INTEGER NOT NULL DEFAULT 0,
  accepted_version_id TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS corvana_project_names ON corvana_projects(lower(name));

CREATE TABLE IF NOT EXISTS corvana_versions(
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES corvana_projects(id) ON DELETE CASCADE,
  label TEXT,
  commit_sha TEXT NOT NULL,
  contribution_id TEXT,
  summary TEXT NOT NULL DEFAULT '',
  recorded_by TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE(project_id,commit_sha));
CREATE UNIQUE INDEX IF NOT EXISTS corvana_version_labels ON corvana_versions(project_id,label) WHERE label IS NOT NULL;

CREATE TABLE IF NOT EXISTS corvana_contributions(
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES corvana_projects(id) ON DELETE CASCADE,
  title TEXT NOT NULL,
  actor_kind TEXT NOT NULL,
  actor_name TEXT NOT NULL,
  base_sha TEXT NOT NULL,
  tip_sha TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('open','accepted','rejected')),
  outcome TEXT,
  result_sha TEXT,
  pending_merge_sha TEXT,
  conflicts TEXT NOT NULL DEFAULT '[]',
  captures INTEGER NOT NULL DEFAULT 0,
  decision_reason TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  decided_at TEXT);
CREATE INDEX IF NOT EXISTS corvana_contributions_project ON corvana_contributions(project_id,created_at);

CREATE TABLE IF NOT EXISTS corvana_events(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  actor TEXT NOT NULL,
  data TEXT NOT NULL,
  created_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS corvana_events_project ON corvana_events(project_id,seq);

CREATE TRIGGER IF NOT EXISTS corvana_events_no_delete BEFORE DELETE ON corvana_events BEGIN SELECT RAISE(ABORT,'Corvana events are append-only.'); END;
CREATE TRIGGER IF NOT EXISTS corvana_events_no_update BEFORE UPDATE ON corvana_events BEGIN SELECT RAISE(ABORT,'Corvana events are append-only.'); END;
)sql";

}  // namespace

DbResult<void> create_corvana_schema(DbConnection& connection) { return connection.execute_batch(kSchema); }

}  // namespace elvast::corvana
