/*
 * Checks the change tag with two connections to one file: it must move for writes through either
 * connection and for a new opening, and stay the same after a read.
 */
#include "db/db_change_tag.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "core/temp_folder.h"

namespace elvast {
namespace {

DbConnection open_test_file(const TempFolder& folder) {
  auto connection = DbConnection::open(folder / "test.sqlite");
  EXPECT_TRUE(connection) << connection.error().message;
  return std::move(*connection);
}

std::string tag_of(DbConnection& connection) {
  auto tag = database_change_tag(connection);
  EXPECT_TRUE(tag) << tag.error().message;
  // A failed read is recorded as a test failure and gives an empty text.
  return tag ? *tag : std::string();
}

// A page told nothing changed keeps what it shows, so every way the file can
// change must move the tag, and a read must not.
TEST(DatabaseChangeTag, MovesWithEveryChangeToTheFileAndOnlyThen) {
  // Declared before the connections, so they are closed before the folder goes.
  TempFolder folder;
  DbConnection asked = open_test_file(folder);
  DbConnection other = open_test_file(folder);
  ASSERT_TRUE(asked.execute_batch("CREATE TABLE t(x)"));
  std::string seen = tag_of(asked);
  ASSERT_TRUE(asked.execute_batch("SELECT count(*) FROM t"));
  EXPECT_EQ(tag_of(asked), seen) << "a read";
  // Run in this order on the same file, each compared with the tag taken just before it. The last
  // replaces the connection, whose counts then start again, so the new tag relies on the random
  // stamp to differ.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"a row written here", [&] { ASSERT_TRUE(asked.execute_batch("INSERT INTO t VALUES (1)")); }},
      {"a row written by another connection", [&] { ASSERT_TRUE(other.execute_batch("INSERT INTO t VALUES (2)")); }},
      {"every row deleted here", [&] { ASSERT_TRUE(asked.execute_batch("DELETE FROM t")); }},
      {"the file opened anew", [&] { asked = open_test_file(folder); }},
  };
  for (const auto& [change, make] : changes) {
    make();
    const std::string now = tag_of(asked);
    EXPECT_NE(now, seen) << change;
    seen = now;
  }
}

}  // namespace
}  // namespace elvast
