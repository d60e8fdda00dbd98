/*
 * Checks the delivery store against real SQLite files: the schema of a new store, the upgrade of
 * an old one, how damaged columns are read, the two kinds of 404 and the form of job ids. Most
 * tests insert rows with plain SQL, which allows values that no normal write would produce, and
 * then read them back through get_job.
 */
#include "delivery/store/delivery_store.h"

#include <gtest/gtest.h>

#include <regex>

#include "db/db_connection.h"
#include "db/db_query.h"
#include "delivery/store/store_test_fixture.h"

namespace elvast::delivery {
namespace {

using testing::DeliveryStoreTest;

// Takes the store's lock itself, so it must not be called while the caller holds it: the mutex is
// not recursive. The next test already holds the lock and therefore runs the same query inline.
std::vector<std::string> job_columns(DeliveryStore& store) {
  DbLock held = store.lock();
  return query_text_column(held.connection(), "SELECT name FROM pragma_table_info('jobs')").value();
}

TEST_F(DeliveryStoreTest, NewStoreHasTheTablesIndexesAndActivityLast) {
  DbLock held = store_->lock();
  // The filter leaves out SQLite's own entries, such as the sequence table behind AUTOINCREMENT
  // and the automatic indexes of text primary keys.
  auto names = query_text_column(held.connection(),
                                 "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"job_events", "job_events_job", "job_requests", "jobs", "jobs_project",
                                              "runner"}));
  // The other columns are all valid, so only CHECK(id=1) can refuse this row; that check keeps the
  // table to a single runner.
  auto second_runner = held.connection().execute_batch(
      "INSERT INTO runner(id, pid, started_at, heartbeat_at, heartbeat_unix) VALUES(2, 1, 'a', 'a', 0)");
  EXPECT_FALSE(second_runner);
  auto columns = query_text_column(held.connection(), "SELECT name FROM pragma_table_info('jobs')");
  // The schema batch declares 26 columns and the migration adds `activity` as the 27th.
  EXPECT_EQ(columns->size(), 27u);
  EXPECT_EQ(columns->back(), "activity");
}

TEST(DeliveryStoreMigration, AddsActivityOnceToAnOldStore) {
  TempFolder folder;
  {
    // The block closes this connection before the store opens the file. The table has the same 26
    // columns as the schema batch, without `activity`, and one row to carry over.
    auto old = DbConnection::open(folder / "delivery.sqlite");
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->execute_batch(
        "CREATE TABLE jobs(id TEXT PRIMARY KEY, project_id TEXT NOT NULL, kind TEXT NOT NULL, prompt TEXT NOT NULL,"
        " name TEXT, bases TEXT NOT NULL DEFAULT '[]', state TEXT NOT NULL, phase TEXT NOT NULL DEFAULT 'queued',"
        " message TEXT NOT NULL DEFAULT '', release_id TEXT, blocker TEXT, pending TEXT, contribution_id TEXT,"
        " session_id TEXT, model TEXT, effort TEXT, permission_mode TEXT, policy TEXT NOT NULL DEFAULT 'null',"
        " claude_exe TEXT, usage TEXT NOT NULL DEFAULT 'null', attempts INTEGER NOT NULL DEFAULT 0,"
        " runner_pid INTEGER, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, started_at TEXT, ended_at TEXT);"
        "INSERT INTO jobs(id, project_id, kind, prompt, state, created_at, updated_at)"
        " VALUES('job_old', 'p1', 'create', 'x', 'failed', 't', 't');"));
  }
  auto store = open_delivery_store(folder.path());
  ASSERT_TRUE(store);
  auto job = get_job(**store, "job_old");
  ASSERT_TRUE(job) << job.error().message;
  // The old row takes the new column's default, the text 'null', which reads as JSON null.
  EXPECT_TRUE(job->activity.is_null());
  // A second open finds the column in place and must not add it again, hence still 27 columns.
  auto again = open_delivery_store(folder.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(job_columns(**again).back(), "activity");
  EXPECT_EQ(job_columns(**again).size(), 27u);
}

TEST_F(DeliveryStoreTest, DamagedJsonColumnsReadAsEmptyOrNull) {
  // One row covers each way of reading JSON: a list with a wrong item becomes empty, pending and
  // blocker become absent, policy and usage become null. The intact '[1]' in activity shows that
  // good columns survive next to damaged ones.
  sql("INSERT INTO jobs(id, project_id, kind, prompt, bases, state, pending, blocker, policy, usage, activity,"
      " created_at, updated_at) VALUES('job_x', 'p1', 'create', 'x', '[\"a\", 3]', 'failed', 'null', '{broken',"
      " '{broken', 'nope', '[1]', 't', 't')");
  auto job = get_job(*store_, "job_x");
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_TRUE(job->bases.empty());
  EXPECT_FALSE(job->pending);
  EXPECT_FALSE(job->blocker);
  EXPECT_TRUE(job->policy.is_null());
  EXPECT_TRUE(job->usage.is_null());
  EXPECT_EQ(job->activity, Json::array({1}));
}

TEST_F(DeliveryStoreTest, WrongStorageTypeFailsTheRead) {
  // SQLite keeps 'many' as text in an INTEGER column because it does not convert to a number, so
  // the insert succeeds and the typed read fails.
  sql("INSERT INTO jobs(id, project_id, kind, prompt, state, attempts, created_at, updated_at)"
      " VALUES('job_x', 'p1', 'create', 'x', 'failed', 'many', 't', 't')");
  auto job = get_job(*store_, "job_x");
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().status, 500);
}

TEST_F(DeliveryStoreTest, UnknownAndForeignJobsAnswer404) {
  const std::string id = queued_job();
  EXPECT_EQ(get_job(*store_, "job_missing").error().message, "That job is not on this computer.");
  EXPECT_EQ(get_project_job(*store_, "p2", id).error(), api_error(404, "That job is not in this project."));
  // With both the id and the project wrong, the unknown id is reported first.
  EXPECT_EQ(get_project_job(*store_, "p2", "job_missing").error().message, "That job is not on this computer.");
  EXPECT_TRUE(get_project_job(*store_, "p1", id));
}

TEST(JobIds, AreJobAnd24LowercaseHexDigits) {
  // regex_match has to cover the whole id, so a longer or shorter one fails too.
  const std::regex form("job_[0-9a-f]{24}");
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::regex_match(new_job_id(), form));
  EXPECT_NE(new_job_id(), new_job_id());
}

}  // namespace
}  // namespace elvast::delivery
