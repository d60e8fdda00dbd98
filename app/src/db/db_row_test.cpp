/*
 * Runs the strict column readers against a real SQLite file in a temporary folder. Most checks go
 * through a fixture helper that prepares a SELECT, steps it to its first row and hands that row to
 * a callback; the name lookup test uses cached statements over a table that it alters between
 * reads. Expected failures are mostly compared by their full message, so the wording, position and
 * column name in those errors are part of what is pinned down here.
 */
#include "db/db_row.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "core/try.h"
#include "db/db_connection.h"
#include "db/db_query.h"

namespace elvast {
namespace {

class DbRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = DbConnection::open(folder_ / "rows.sqlite");
    ASSERT_TRUE(opened) << opened.error().message;
    // The connection comes from a factory that can fail, so the member stays empty until the
    // opening has succeeded.
    connection_.emplace(std::move(*opened));
  }

  // Steps `sql` to its first row and applies `read` to it.
  template <class Read>
  auto read_one(std::string_view sql, Read read) {
    // The statement is local and is destroyed when this returns, so `read` must return owned
    // values: a view into the row would dangle. EXPECT is used because ASSERT needs a function
    // returning void.
    auto statement = connection_->prepare(sql);
    EXPECT_TRUE(statement) << sql;
    auto has_row = statement->step();
    EXPECT_TRUE(has_row && *has_row) << sql;
    return read(statement->row());
  }

  // Members are destroyed in reverse order, so the connection closes before the folder object goes
  // away.
  TempFolder folder_;
  std::optional<DbConnection> connection_;
};

TEST_F(DbRowTest, TextReaderAcceptsOnlyUtf8Text) {
  struct Case {
    const char* sql;
    bool ok;
    const char* outcome;  // the text read, or the failure
  };
  // The blob x'6869' holds the bytes of "hi" and is still refused, because the storage class
  // decides and not the content. In the last case the CAST makes the value TEXT, so only the UTF-8
  // check can refuse it: the byte ff occurs nowhere in valid UTF-8.
  const Case cases[] = {
      {"SELECT 'héllo' AS t", true, "héllo"},
      {"SELECT '' AS t", true, ""},
      {"SELECT 42 AS t", false, "Invalid column type INTEGER at index: 0, name: t (TEXT expected)"},
      {"SELECT NULL AS t", false, "Invalid column type NULL at index: 0, name: t (TEXT expected)"},
      {"SELECT 1.5 AS t", false, "Invalid column type REAL at index: 0, name: t (TEXT expected)"},
      {"SELECT x'6869' AS t", false, "Invalid column type BLOB at index: 0, name: t (TEXT expected)"},
      {"SELECT CAST(x'ff61' AS TEXT) AS t", false, "Invalid UTF-8 text at index: 0, name: t"},
  };
  for (const auto& c : cases) {
    auto text = read_one(c.sql, [](const DbRow& row) { return row.text(0); });
    ASSERT_EQ(text.has_value(), c.ok) << c.sql;
    EXPECT_EQ(c.ok ? *text : text.error().message, c.outcome) << c.sql;
    if (!c.ok) {
      EXPECT_EQ(text.error().code, SQLITE_MISMATCH);
    }
    // The view reader checks exactly as the copying one does.
    auto view = read_one(c.sql, [](const DbRow& row) -> DbResult<std::string> {
      // The view is copied inside the callback, while the row it points into is still current.
      return std::string(TRY(row.text_view(0)));
    });
    ASSERT_EQ(view.has_value(), c.ok) << c.sql;
    EXPECT_EQ(c.ok ? *view : view.error().message, c.outcome) << c.sql;
  }
}

TEST_F(DbRowTest, OptionalAndIntegerReaders) {
  auto none = read_one("SELECT NULL AS note", [](const DbRow& row) { return row.optional_text(0); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto note = read_one("SELECT 'n' AS note", [](const DbRow& row) { return row.optional_text("note"); });
  EXPECT_EQ(note->value(), "n");
  // Optional widens the reader by NULL alone; an INTEGER fails with the same message as in the
  // plain text reader.
  auto number_note = read_one("SELECT 7 AS note", [](const DbRow& row) { return row.optional_text(0); });
  ASSERT_FALSE(number_note);
  EXPECT_EQ(number_note.error().message, "Invalid column type INTEGER at index: 0, name: note (TEXT expected)");
  // Turns the optional view into an optional string before the statement goes away, so the result
  // can be compared afterwards.
  const auto viewed = [&](std::string_view sql) {
    return read_one(sql, [](const DbRow& row) -> DbResult<std::optional<std::string>> {
      const auto note = TRY(row.optional_text_view("note"));
      return note ? std::optional<std::string>(*note) : std::nullopt;
    });
  };
  EXPECT_EQ(viewed("SELECT NULL AS note").value(), std::nullopt);
  EXPECT_EQ(viewed("SELECT 'n' AS note").value(), "n");
  EXPECT_FALSE(viewed("SELECT 7 AS note"));

  // This is the largest value an SQLite INTEGER can hold, so it must arrive without passing
  // through a double.
  auto big = read_one("SELECT 9223372036854775807", [](const DbRow& row) { return row.integer(0); });
  EXPECT_EQ(*big, INT64_MAX);
  // SQLite's own column access would convert both '5' and 5.0 to 5; the strict reader must refuse
  // them.
  EXPECT_FALSE(read_one("SELECT '5'", [](const DbRow& row) { return row.integer(0); }));
  EXPECT_FALSE(read_one("SELECT 5.0", [](const DbRow& row) { return row.integer(0); }));
  EXPECT_FALSE(read_one("SELECT NULL", [](const DbRow& row) { return row.integer(0); }));
  auto absent = read_one("SELECT NULL", [](const DbRow& row) { return row.optional_integer(0); });
  EXPECT_EQ(*absent, std::nullopt);
  EXPECT_EQ(*read_one("SELECT 2.5", [](const DbRow& row) { return row.real(0); }), 2.5);
  // The expected string is given its length of 2, since its first byte is zero and a plain C
  // string would end there.
  EXPECT_EQ(*read_one("SELECT x'00ff'", [](const DbRow& row) { return row.blob(0); }), std::string("\0\xff", 2));
}

TEST_F(DbRowTest, ColumnsOutsideTheStatementFail) {
  // With one column only position 0 exists, so 1 is the first position out of range.
  auto beyond = read_one("SELECT 'a' AS id", [](const DbRow& row) { return row.text(1); });
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message, "Invalid column index: 1 (the row has 1 columns)");
  auto unnamed = read_one("SELECT 'a' AS id", [](const DbRow& row) { return row.text("snippet"); });
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().message, "Invalid column name: snippet");
  // The column sits at position 1, behind an INTEGER, so the read succeeds only if the name is
  // really looked up.
  auto by_name = read_one("SELECT 3 AS seq, 'x' AS id", [](const DbRow& row) { return row.text("id"); });
  EXPECT_EQ(*by_name, "x");
}

TEST_F(DbRowTest, NamesFindTheFirstColumnOfThatNameAsTheStatementNamesItNow) {
  ASSERT_TRUE(connection_->execute_batch("CREATE TABLE t(a TEXT, b TEXT); INSERT INTO t VALUES('a1','b1');"));
  // Each call asks the cache for the statement anew and drops it on return. The three outcomes are
  // folded into one string: the text of the single row, "no single row", or the error message.
  auto read = [&](std::string_view sql, std::string_view name) {
    auto statement = connection_->prepare_cached(sql);
    EXPECT_TRUE(statement) << sql;
    auto rows = query_rows(*statement, [&](const DbRow& row) { return row.text(name); });
    return rows && rows->size() == 1 ? rows->front() : (rows ? "no single row" : rows.error().message);
  };
  // Both columns are called x; the first one holds b, hence "b1".
  EXPECT_EQ(read("SELECT b AS x, a AS x FROM t", "x"), "b1");
  // Names read in any order, again and after a duplicate, still find the first.
  auto statement = connection_->prepare_cached("SELECT a, b AS a, b, a AS c FROM t");
  ASSERT_TRUE(statement);
  // The positions are a=0, a=1, b=2 and c=3. Reading "a" must give "a1" from position 0 and not
  // "b1" from position 1, even after later names have been looked up.
  auto names = query_rows(*statement, [](const DbRow& row) -> DbResult<std::string> {
    std::string seen;
    for (std::string_view name : {"a", "a", "b", "c", "a", "b"}) seen += TRY(row.text(name)) + " ";
    return seen;
  });
  ASSERT_TRUE(names);
  EXPECT_EQ(names->front(), "a1 a1 b1 a1 a1 b1 ");
  EXPECT_EQ(read("SELECT * FROM t", "b"), "b1");
  // The cached statement is compiled again after each change of the table;
  // its names are read again with it.
  ASSERT_TRUE(connection_->execute_batch("ALTER TABLE t RENAME COLUMN b TO c;"));
  EXPECT_EQ(read("SELECT * FROM t", "c"), "b1");
  EXPECT_EQ(read("SELECT * FROM t", "b"), "Invalid column name: b");
  // The same number of columns, the name now at another place.
  ASSERT_TRUE(connection_->execute_batch("ALTER TABLE t RENAME COLUMN a TO x; ALTER TABLE t RENAME COLUMN c TO a;"));
  // The table is now x='a1', a='b1', so "a" has moved from position 0 to 1 while the count stayed
  // at two. An index kept from before the renames would give "a1".
  EXPECT_EQ(read("SELECT * FROM t", "a"), "b1");
  ASSERT_TRUE(connection_->execute_batch("ALTER TABLE t ADD COLUMN d TEXT DEFAULT 'd1';"));
  EXPECT_EQ(read("SELECT * FROM t", "d"), "d1");
  EXPECT_EQ(read("SELECT * FROM t", "x"), "a1");
}

TEST_F(DbRowTest, TuplesReadEveryColumnOrFailAtTheFirstBadOne) {
  auto link = read_one("SELECT 's', 't', 'refers', NULL", [](const DbRow& row) {
    return read_columns<std::string, std::string, std::string, std::optional<std::string>>(row);
  });
  ASSERT_TRUE(link);
  EXPECT_EQ(std::get<2>(*link), "refers");
  EXPECT_EQ(std::get<3>(*link), std::nullopt);

  // Positions 0 and 1 match their types, so the failure must come from position 2, which shows
  // that the recursion passes on the real column position.
  auto bad = read_one("SELECT 's' AS a, 1 AS b, 2 AS c", [](const DbRow& row) {
    return read_columns<std::string, std::int64_t, std::string>(row);
  });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Invalid column type INTEGER at index: 2, name: c (TEXT expected)");
}

}  // namespace
}  // namespace elvast
