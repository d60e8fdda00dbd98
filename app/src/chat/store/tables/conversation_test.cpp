/*
 * Checks the conversation tables through the same functions the store calls, against the database
 * the fixture provides. Most cases seed rows with the fixture's helpers or raw SQL, run the
 * function under test inside a read or write callback, and then count rows to see what really
 * changed. The title case needs no database and runs without the fixture. Together they pin down
 * the storage limit, title rules, the separation of accounts, and what a delete leaves behind.
 */
#include "chat/store/tables/conversation.h"

#include "chat/store/tables/chat_test_fixture.h"
#include "chat/store/tables/tool_calls.h"

namespace elvast::chat {
namespace {

TEST_F(ChatTablesTest, ConversationLimitCountsEveryKind) {
  // The recursion stops at i=999, so 999 rows exist before the first insert: 500 odd ones of kind
  // 'chat' and 499 'exchange'. A limit that counted only chats would see 500 and let both inserts
  // through.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<999) "
       "INSERT INTO chat_conversations(id, account_id, title, initial_title, revision, created_at, updated_at, kind)"
       " SELECT 'c' || i, 'me', 't', 't', 'r', 'x', 'x', CASE WHEN i%2 THEN 'chat' ELSE 'exchange' END FROM n;");
  auto insert = [&](int n) {
    return memory().write([&](DbConnection& c) {
      return insert_conversation(c, "me", uid(n), "T", "chat", true, std::nullopt);
    });
  };
  ASSERT_TRUE(insert(1));  // the 1,000th
  auto refused = insert(2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 413);
  EXPECT_EQ(refused.error().message, "Your conversation storage is full. Export and delete an old conversation first.");
}

TEST(ConversationTitle, AcceptsUpTo200CharactersAsSentAndTrims) {
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "é";
  struct Case {
    Json title;
    // Length is measured before trimming and in characters, not bytes: a space, 199 letters and a
    // space make 201 and are refused although 199 would remain, while 200 accented letters pass
    // although they take 400 bytes in UTF-8. Three spaces fail because nothing is left after
    // trimming.
    bool ok;
  } cases[] = {
      {std::string(200, 'a'), true},
      {std::string(201, 'a'), false},
      {" " + std::string(199, 'a') + " ", false},
      {"   ", false},
      {accented, true},
      {7, false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    auto result = validate_conversation_title(&c.title);
    EXPECT_EQ(result.has_value(), c.ok) << c.title.dump();
    if (!result) {
      EXPECT_EQ(result.error(), api_error(400, "Use a conversation title between 1 and 200 characters."));
    }
  }
  // A null pointer stands for a title that was not sent at all, unlike the JSON null in the table
  // above; both are refused.
  EXPECT_FALSE(validate_conversation_title(nullptr));
  Json padded = "  Plans  ";
  EXPECT_EQ(validate_conversation_title(&padded).value(), "Plans");
}

TEST_F(ChatTablesTest, UnreadableSettingsReadAsEmptyObject) {
  auto id = make_conversation(1);
  // Broken text in the column must not make the conversation unreadable: the lookup still succeeds
  // and only the settings fall back.
  exec("UPDATE chat_conversations SET settings='{not json'");
  auto found = memory().read([&](DbConnection& c) { return find_conversation(c, "me", id); });
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->settings, Json::object());
}

TEST_F(ChatTablesTest, OtherAccountsConversationIsNotFoundNorChanged) {
  auto id = make_conversation(1, "Theirs", "other");
  memory().write([&](DbConnection& c) -> std::expected<void, ApiError> {
    auto found = find_conversation(c, "me", id);
    EXPECT_EQ(found.error(), api_error(404, "Conversation not found in your account."));
    TRY(update_conversation_settings(c, "me", id, {{"model", "x"}}));
    return delete_conversation_rows(c, "me", id);
  });
  // The row is still there and its settings are still '{}', so neither the update nor the delete
  // reached a conversation of "other" when asked as "me".
  EXPECT_EQ(count("SELECT count(*) FROM chat_conversations WHERE settings='{}'"), 1);
}

TEST_F(ChatTablesTest, ParticipantIsInsertedOnce) {
  auto id = make_conversation(1);
  // The return type is spelled out because TRY returns an error where the last line returns a
  // pair. The second insert must answer with the first one's id, not fail.
  auto ids = memory().write([&](DbConnection& c) -> std::expected<std::pair<std::string, std::string>, ApiError> {
    auto a = TRY(insert_participant(c, id, "agent", "a1"));
    auto b = TRY(insert_participant(c, id, "agent", "a1"));
    return std::pair(a, b);
  });
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->first, ids->second);
  EXPECT_EQ(count("SELECT count(*) FROM chat_participants WHERE kind='agent'"), 1);
}

TEST_F(ChatTablesTest, DeletingRemovesEveryRowButToolCalls) {
  auto id = make_conversation(1);
  auto other = make_conversation(2);
  add_message(id, "agent", "a1", "hello", 10);
  add_message(other, "person", "me", "kept", 11);
  add_turn("t1", id, "replied");
  exec(fmt::format("INSERT INTO chat_turn_requests(turn_id, kind, created_at) VALUES('t1', 'stop', 'x');"
                   "INSERT INTO chat_jobs(request_id, account_id, conversation_id, job_id, project_id, turn_id, created_at)"
                   " VALUES('r', 'me', '{0}', 'j', 'p', 't1', 'x');"
                   "INSERT INTO chat_consultations VALUES('k', 'me', '{0}', 'e', 's', 'r', 't1', 'n', 0, 'x');"
                   "INSERT INTO chat_views(account_id, conversation_id) VALUES('me', '{0}');"
                   "INSERT INTO chat_agents VALUES('{0}', 'a1');",
                   id));
  memory().write([&](DbConnection& c) {
    // EXPECT is used here because a failing ASSERT returns void, which a lambda with a result
    // cannot do.
    EXPECT_TRUE(record_tool_call(c, {.turn_id = "t1", .call_id = "c1", .seq = 1, .name = "memory.read",
                                     .arguments_sha256 = "00", .state = "done", .result = "{}"}));
    return delete_conversation_rows(c, "me", id);
  });
  for (auto table : {"chat_conversations", "chat_messages", "chat_participants"}) {
    // These tables also hold rows of the second conversation, so only the deleted id is counted.
    // The string_view compares text; comparing the bare pointers would not.
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM {} WHERE {}='{}'", table,
                                std::string_view(table) == "chat_conversations" ? "id" : "conversation_id", id)),
              0)
        << table;
  }
  // The second conversation was given no rows in these tables, so each must be empty as a whole.
  for (auto table : {"chat_turn_requests", "chat_turns", "chat_jobs", "chat_consultations", "chat_views", "chat_agents"}) {
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM {}", table)), 0) << table;
  }
  // The tool call outlives its turn, and the one message left is "kept" of the other conversation.
  EXPECT_EQ(count("SELECT count(*) FROM chat_tool_calls"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM chat_messages"), 1);
}

}  // namespace
}  // namespace elvast::chat
