/*
 * Pins the status and sentence that database, store and file failures become as an ApiError. One
 * database failure comes from a real statement and passes through or_database_failure; the others
 * are built by hand.
 */
#include "db/db_failure.h"

#include <gtest/gtest.h>

#include "core/store_failures.h"
#include "core/temp_folder.h"
#include "db/db_connection.h"

namespace elvast {
namespace {

// Every store answers a machine failure with these sentences, whatever failed.
TEST(StoreFailures, NameTheFailureInTheSharedSentences) {
  TempFolder folder;
  auto connection = DbConnection::open(folder / "store.sqlite");
  ASSERT_TRUE(connection) << connection.error().message;
  // The table was never created, so SQLite itself supplies the text inside the brackets below.
  auto missing_table = or_database_failure(connection->execute("DELETE FROM nowhere"));
  ASSERT_FALSE(missing_table);

  struct Case {
    ApiError given;
    ApiError expected;
  };
  const Case cases[] = {
      {missing_table.error(), {500, "Memory on this computer could not complete this (no such table: nowhere)."}},
      {database_failure(DbError{5, "database is locked"}),
       {500, "Memory on this computer could not complete this (database is locked)."}},
      {store_failure("the new review was not stored"),
       {500, "Memory on this computer could not complete this (the new review was not stored)."}},
      {file_failure(std::make_error_code(std::errc::no_such_file_or_directory).message()),
       {503, "Memory on this computer could not reach its files (No such file or directory)."}},
  };
  // Compares whole ApiError values, so a right sentence with 500 in place of 503 still fails.
  for (const auto& [given, expected] : cases) EXPECT_EQ(given, expected);
}

}  // namespace
}  // namespace elvast
