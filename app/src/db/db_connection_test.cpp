/*
 * Exercises DbConnection on SQLite files in temporary folders: the settings applied on opening,
 * the wording and codes of failures, the refusal of a text with two statements, and the cache of
 * idle statements. open_in gives a test its connection, which the test then drives through
 * prepare, execute and the query helpers. The cache tests also look beneath that interface,
 * walking the connection's live statements with sqlite3_next_stmt.
 */
#include "db/db_connection.h"

#include <sqlite3.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "db/db_query.h"

namespace elvast {
namespace {

DbConnection open_in(const TempFolder& folder, DbOpenOptions options = {}) {
  auto connection = DbConnection::open(folder / "test.sqlite", options);
  EXPECT_TRUE(connection) << connection.error().message;
  return std::move(*connection);
}

std::string pragma_text(DbConnection& connection, std::string_view sql) {
  auto value = query_optional(connection, sql, [](const DbRow& row) -> DbResult<std::string> {
    if (auto text = row.text(0)) return text;
    return std::to_string(*row.integer(0));
  });
  // Not ASSERT_TRUE: the fatal macros return without a value, which a function returning a string
  // cannot do.
  EXPECT_TRUE(value && *value);
  return value && *value ? **value : "";
}

TEST(DbConnection, OpenCreatesTheFileWithTheStoreSettings) {
  TempFolder folder;
  auto connection = open_in(folder);
  EXPECT_TRUE(std::filesystem::exists(folder / "test.sqlite"));
  EXPECT_EQ(pragma_text(connection, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(pragma_text(connection, "PRAGMA synchronous"), "2");  // FULL
  EXPECT_EQ(pragma_text(connection, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(pragma_text(connection, "PRAGMA busy_timeout"), "5000");
}

TEST(DbConnection, OpenFailsWithSqliteWordingWhenTheFolderIsMissing) {
  TempFolder folder;
  auto connection = DbConnection::open(folder / "absent" / "test.sqlite");
  ASSERT_FALSE(connection);
  // The code may be an extended one; its low byte is the primary code.
  EXPECT_EQ(connection.error().code & 0xff, SQLITE_CANTOPEN);
  EXPECT_EQ(connection.error().message, "unable to open database file");
}

TEST(DbConnection, ForeignKeysAreEnforced) {
  TempFolder folder;
  auto connection = open_in(folder);
  ASSERT_TRUE(connection.execute_batch(
      "CREATE TABLE parent(id TEXT PRIMARY KEY);"
      "CREATE TABLE child(id TEXT PRIMARY KEY, parent_id TEXT REFERENCES parent(id) ON DELETE CASCADE);"));
  auto refused = connection.execute("INSERT INTO child VALUES ('c', 'nobody')");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_constraint());
  EXPECT_EQ(refused.error().message, "FOREIGN KEY constraint failed");

  ASSERT_TRUE(connection.execute("INSERT INTO parent VALUES (?)", "p"));
  ASSERT_TRUE(connection.execute("INSERT INTO child VALUES (?, ?)", "c", "p"));
  // The count is the parent row alone: the child that the cascade removes is not added to it.
  EXPECT_EQ(*connection.execute("DELETE FROM parent"), 1);
  EXPECT_EQ(*query_text_column(connection, "SELECT id FROM child"), std::vector<std::string>{});
}

TEST(DbConnection, ErrorsCarryTheDatabaseWording) {
  TempFolder folder;
  auto connection = open_in(folder);
  auto bad = connection.prepare("SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "near \"SELEC\": syntax error");

  auto missing = connection.execute("INSERT INTO nowhere VALUES (1)");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no such table: nowhere");

  // The row matters: a SQLite trigger fires once per deleted row, so on an empty table the DELETE
  // would succeed. RAISE(ABORT) reports SQLITE_CONSTRAINT_TRIGGER, 1811, whose low byte is
  // SQLITE_CONSTRAINT, 19.
  ASSERT_TRUE(connection.execute_batch(
      "CREATE TABLE log(x); CREATE TRIGGER log_keep BEFORE DELETE ON log BEGIN SELECT RAISE(ABORT, 'Kept.'); END;"
      "INSERT INTO log VALUES (1);"));
  auto trigger = connection.execute("DELETE FROM log");
  ASSERT_FALSE(trigger);
  EXPECT_EQ(trigger.error().message, "Kept.");
  EXPECT_TRUE(trigger.error().is_constraint());
}

TEST(DbConnection, PrepareRefusesASecondStatement) {
  TempFolder folder;
  auto connection = open_in(folder);
  EXPECT_TRUE(connection.prepare("SELECT 1; "));
  // Table x does not exist, yet the message is not about a missing table: the text is refused for
  // its second statement. The trailing space after the semicolon above is accepted.
  auto two = connection.prepare("SELECT 1; DROP TABLE x");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message, "The statement text holds more than one statement");
  EXPECT_FALSE(connection.prepare("  "));
}

TEST(DbConnection, CachedStatementsAreReusedWithFreshBindings) {
  TempFolder folder;
  auto connection = open_in(folder);
  ASSERT_TRUE(connection.execute_batch("CREATE TABLE t(k TEXT, v INTEGER)"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(connection.execute("INSERT INTO t VALUES (?1, ?2)", std::to_string(i), i));
  {
    auto statement = connection.prepare_cached("SELECT v FROM t WHERE k = ?");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->bind_all("1"));
    // Stepped to its row but not to its end, so the statement is still busy when the scope drops
    // it.
    ASSERT_TRUE(*statement->step());
    EXPECT_EQ(*statement->row().integer(0), 1);
  }
  // Handed back reset: it holds no read snapshot.
  for (auto* s = sqlite3_next_stmt(connection.handle(), nullptr); s; s = sqlite3_next_stmt(connection.handle(), s)) {
    EXPECT_FALSE(sqlite3_stmt_busy(s));
  }
  // The same text again with another value: a binding left over from the block above would give 1
  // instead of 2.
  auto values = query_rows(
      connection, "SELECT v FROM t WHERE k = ?", [](const DbRow& row) { return row.integer(0); }, "2");
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, std::vector<std::int64_t>{2});
}

TEST(DbConnection, TheStatementCacheStaysBoundedAndKeepsTheTextsInUseNow) {
  TempFolder folder;
  auto connection = open_in(folder);
  const auto open_statements = [&] {
    int count = 0;
    // Counts the idle statements and those held by a DbStatement alike.
    for (auto* s = sqlite3_next_stmt(connection.handle(), nullptr); s; s = sqlite3_next_stmt(connection.handle(), s)) {
      ++count;
    }
    return count;
  };
  // More distinct texts than the cache holds, each handed back in turn.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(connection.prepare_cached(fmt::format("SELECT {}", i)));
  // Of the texts 0 to 99, the 64 handed back last remain, 36 to 99.
  EXPECT_EQ(open_statements(), 64);
  // The latest texts are still cached: held again, no new statement is compiled.
  for (int i = 99; i >= 90; --i) {
    auto statement = connection.prepare_cached(fmt::format("SELECT {}", i));
    ASSERT_TRUE(statement);
    // One held and 63 idle; a cache miss would make it 65.
    EXPECT_EQ(open_statements(), 64) << i;
    ASSERT_TRUE(*statement->step());
    EXPECT_EQ(*statement->row().integer(0), i);
  }
  // The oldest went: asking for it compiles it again, and handing it back
  // makes room by dropping the one idle the longest.
  {
    auto oldest = connection.prepare_cached("SELECT 0");
    ASSERT_TRUE(oldest);
    // The held statement is outside the cache's bound: 64 idle and this one.
    EXPECT_EQ(open_statements(), 65);
  }
  EXPECT_EQ(open_statements(), 64);
}

}  // namespace
}  // namespace elvast
