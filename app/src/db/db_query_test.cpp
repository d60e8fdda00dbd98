/*
 * Checks the query helpers and parameter binding against a small table of four rows, one of them
 * with a NULL text. The fixture opens a new database for each test, and the tests read it through
 * db(). They cover the order of rows, the failure of a whole listing for one bad row or step, and
 * the values that each kind of argument becomes.
 */
#include "db/db_query.h"

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "core/try.h"

namespace elvast {
namespace {

class DbQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = DbConnection::open(folder_ / "query.sqlite");
    ASSERT_TRUE(opened) << opened.error().message;
    // The optional is needed because DbConnection has no default constructor; it stays empty until
    // the file has opened.
    connection_.emplace(std::move(*opened));
    ASSERT_TRUE(connection_->execute_batch(
        "CREATE TABLE v(k INTEGER, t);"
        "INSERT INTO v VALUES (1, 'a'), (2, 'b'), (3, NULL), (4, 'd');"));
  }
  DbConnection& db() { return *connection_; }

  // Declared before the connection, so destroyed after it: the database closes while the folder
  // object still exists.
  TempFolder folder_;
  std::optional<DbConnection> connection_;
};

TEST_F(DbQueryTest, TextColumnListsRowsInOrderAndFailsWholeOnABadRow) {
  EXPECT_EQ(*query_text_column(db(), "SELECT t FROM v WHERE k <= ? ORDER BY k DESC", 2),
            (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(*query_text_column(db(), "SELECT t FROM v WHERE k > 10"), std::vector<std::string>{});

  // The rows for k = 1 and 2 map well, but the NULL at k = 3 fails the listing and both values are
  // discarded.
  auto with_null = query_text_column(db(), "SELECT t FROM v ORDER BY k");
  ASSERT_FALSE(with_null);
  EXPECT_EQ(with_null.error().message, "Invalid column type NULL at index: 0, name: t (TEXT expected)");
  // Numbers are not converted to text on reading.
  auto digits = query_text_column(db(), "SELECT k FROM v");
  ASSERT_FALSE(digits);
  EXPECT_EQ(digits.error().message, "Invalid column type INTEGER at index: 0, name: k (TEXT expected)");
  EXPECT_EQ(*query_text_column(db(), "SELECT t FROM v WHERE t IS NOT NULL ORDER BY k"),
            (std::vector<std::string>{"a", "b", "d"}));
}

TEST_F(DbQueryTest, MapperFailureAndStepFailureEndTheListing) {
  int mapped = 0;
  auto stopped = query_rows(db(), "SELECT k FROM v ORDER BY k", [&](const DbRow& row) -> DbResult<std::int64_t> {
    auto k = TRY(row.integer(0));
    // The count rises before the test, so the row with k = 2 is the one refused.
    if (++mapped == 2) return std::unexpected(DbError{1, "second row refused"});
    return k;
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "second row refused");
  EXPECT_EQ(mapped, 2);  // nothing after the failing row is read

  // A failure raised while stepping (not while mapping) ends the listing as well.
  auto overflow = query_rows(db(), "SELECT CASE WHEN k < 3 THEN k ELSE abs(-9223372036854775807 - 1) END FROM v ORDER BY k",
                             [](const DbRow& row) { return row.integer(0); });
  // The first two rows give values; at k = 3 abs() gets the smallest 64-bit integer, whose
  // positive counterpart does not fit.
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message, "integer overflow");
}

TEST_F(DbQueryTest, ParametersBindEveryKindPositionally) {
  // Columns without a declared type convert nothing, so typeof below shows the kind that was
  // bound.
  ASSERT_TRUE(db().execute_batch("CREATE TABLE kinds(a, b, c, d, e, f, g)"));
  std::optional<std::string> none;
  std::optional<std::int64_t> seven = 7;
  ASSERT_TRUE(db().execute("INSERT INTO kinds VALUES (?, ?, ?, ?, ?, ?, ?)", std::string("text"), 42, 1.5,
                           DbBlob{std::string_view("\0b", 2)}, nullptr, none, seven));
  auto types = query_optional(db(), "SELECT typeof(a)||typeof(b)||typeof(c)||typeof(d)||typeof(e)||typeof(f)||typeof(g) FROM kinds",
                              [](const DbRow& row) { return row.text(0); });
  EXPECT_EQ(**types, "textintegerrealblobnullnullinteger");
  auto blob = query_optional(db(), "SELECT d FROM kinds", [](const DbRow& row) { return row.blob(0); });
  // The explicit length of 2 keeps the leading zero byte, which a C string would end at.
  EXPECT_EQ(**blob, std::string("\0b", 2));

  // ?1 names the same value twice; DbValue lists bind at run time.
  EXPECT_EQ(**query_optional(db(), "SELECT ?1 || ?1", [](const DbRow& row) { return row.text(0); }, "ab"), "abab");
  auto statement = db().prepare("SELECT ? + ?");
  std::vector<DbValue> values{std::int64_t{2}, std::int64_t{3}};
  ASSERT_TRUE(statement->bind_values(values));
  ASSERT_TRUE(*statement->step());
  EXPECT_EQ(*statement->row().integer(0), 5);

  // 2^63 is one more than the largest signed 64-bit integer, so it is refused rather than wrapped
  // to a negative number.
  auto too_big = db().execute("INSERT INTO kinds(a) VALUES (?)", std::uint64_t{1} << 63);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message, "Integer too large for parameter 1");
  // Two arguments for one placeholder: the surplus is an error, not ignored.
  auto extra = db().execute("INSERT INTO kinds(a) VALUES (?)", 1, 2);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().message, "column index out of range");
}

}  // namespace
}  // namespace elvast
