/*
 * Checks that opening the chat schema can be repeated, upgrades an older conversations table and
 * refuses an account that is not the store's.
 */
#include "chat/store/tables/chat_store.h"

#include "chat/store/tables/chat_test_fixture.h"

namespace elvast::chat {
namespace {

TEST_F(ChatTablesTest, OpeningAgainKeepsTablesAndRows) {
  make_conversation(1);
  // SetUp has already opened the schema once, so this is the second run over the same database.
  auto again = open_chat_schema(chat_.memory, "me");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(count("SELECT count(*) FROM chat_conversations"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM pragma_table_info('chat_conversations') WHERE name='settings'"), 1);
}

TEST_F(ChatTablesTest, OlderDatabaseGainsSettingsColumnWithEmptyObjects) {
  // The replacement table matches the script except for `settings`, so that is the one column
  // opening has to add.
  exec("DROP TABLE chat_conversations; CREATE TABLE chat_conversations(id TEXT PRIMARY KEY, account_id TEXT NOT NULL,"
       " title TEXT NOT NULL, initial_title TEXT NOT NULL, revision TEXT NOT NULL, created_at TEXT NOT NULL,"
       " updated_at TEXT NOT NULL, kind TEXT NOT NULL DEFAULT 'chat', writable INTEGER NOT NULL DEFAULT 1,"
       " linked_id TEXT, origin_id TEXT);"
       "INSERT INTO chat_conversations(id, account_id, title, initial_title, revision, created_at, updated_at)"
       " VALUES('c', 'me', 't', 't', 'r', 'x', 'x');");
  ASSERT_TRUE(open_chat_schema(chat_.memory, "me"));
  EXPECT_EQ(count("SELECT count(*) FROM chat_conversations WHERE settings='{}'"), 1);
}

TEST_F(ChatTablesTest, ForeignAccountIsRefusedBeforeTouchingTheDatabase) {
  // Differs from the store's account in case alone, which is enough to refuse it.
  auto refused = open_chat_schema(chat_.memory, "ME");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), api_error(403, "Use this local profile's own Memory for conversations."));
}

}  // namespace
}  // namespace elvast::chat
