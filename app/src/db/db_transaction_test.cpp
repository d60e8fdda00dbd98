/*
 * Exercises the transaction guard on a file database: commit, drop without commit, a COMMIT that
 * fails, and two connections competing for the write lock. Each test checks the rows left behind
 * through a sorted list of names, and in_transaction() shows whether the connection is free again.
 */
#include "db/db_transaction.h"

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "db/db_query.h"

namespace elvast {
namespace {

using std::chrono_literals::operator""ms;

class DbTransactionTest : public ::testing::Test {
 protected:
  // Every call in a test opens the same file, so two calls give two independent connections that
  // can block each other.
  DbConnection open(DbOpenOptions options = {}) {
    auto connection = DbConnection::open(folder_ / "tx.sqlite", options);
    EXPECT_TRUE(connection) << connection.error().message;
    return std::move(*connection);
  }
  std::vector<std::string> names(DbConnection& connection) {
    // A failed query yields "?", so it cannot pass for an empty table.
    return query_text_column(connection, "SELECT name FROM t ORDER BY name").value_or(std::vector<std::string>{"?"});
  }

  TempFolder folder_;
};

TEST_F(DbTransactionTest, CommitKeepsAndDropRollsBack) {
  auto connection = open();
  ASSERT_TRUE(connection.execute_batch("CREATE TABLE t(name TEXT NOT NULL)"));
  {
    auto tx = DbTransaction::begin_immediate(connection);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(connection.execute("INSERT INTO t VALUES (?)", "kept"));
    ASSERT_TRUE(tx->commit());
  }
  {
    auto tx = DbTransaction::begin_immediate(connection);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(connection.execute("INSERT INTO t VALUES (?)", "dropped"));
    // A failing statement in the middle of the operation: the guard undoes the earlier one.
    ASSERT_FALSE(connection.execute("INSERT INTO t VALUES (NULL)"));
  }
  // The guard went out of scope uncommitted, so its destructor has already rolled back.
  EXPECT_FALSE(connection.in_transaction());
  EXPECT_EQ(names(connection), std::vector<std::string>{"kept"});
}

TEST_F(DbTransactionTest, FailedCommitLeavesNoPartialChange) {
  auto connection = open();
  ASSERT_TRUE(connection.execute_batch(
      "CREATE TABLE p(id TEXT PRIMARY KEY);"
      "CREATE TABLE t(name TEXT NOT NULL REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
  {
    auto tx = DbTransaction::begin_immediate(connection);
    ASSERT_TRUE(tx);
    // No row in p matches, but the deferred foreign key lets the INSERT pass and is checked only
    // at COMMIT.
    ASSERT_TRUE(connection.execute("INSERT INTO t VALUES ('orphan')"));
    auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_TRUE(committed.error().is_constraint());
    // SQLite keeps the transaction open after such a COMMIT. The guard is still alive here, so it
    // is the rollback inside commit() that ended it.
    EXPECT_FALSE(connection.in_transaction());
  }
  EXPECT_EQ(names(connection), std::vector<std::string>{});
}

TEST_F(DbTransactionTest, SecondWriterFailsBusyAfterTheTimeoutWhileReadersGoOn) {
  auto holder = open();
  ASSERT_TRUE(holder.execute_batch("CREATE TABLE t(name TEXT NOT NULL); INSERT INTO t VALUES ('before');"));
  // Only this connection gets the short timeout, since it is the one that has to wait.
  auto other = open({.busy_timeout = 150ms});

  auto held = DbTransaction::begin_immediate(holder);
  ASSERT_TRUE(held);
  ASSERT_TRUE(holder.execute("INSERT INTO t VALUES ('uncommitted')"));

  auto started = std::chrono::steady_clock::now();
  // BEGIN IMMEDIATE asks for the write lock itself, so the refusal comes here and leaves no
  // transaction open.
  auto refused = DbTransaction::begin_immediate(other);
  auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_busy());
  EXPECT_EQ(refused.error().message, "database is locked");
  EXPECT_GE(waited, 150ms);
  EXPECT_FALSE(other.in_transaction());

  // WAL: a reader sees the last committed state while the writer holds the lock.
  EXPECT_EQ(names(other), std::vector<std::string>{"before"});

  ASSERT_TRUE(held->commit());
  auto next = DbTransaction::begin_immediate(other);
  ASSERT_TRUE(next);
  // The row hidden a moment ago is visible now that its writer has committed.
  EXPECT_EQ(names(other), (std::vector<std::string>{"before", "uncommitted"}));
}

}  // namespace
}  // namespace elvast
