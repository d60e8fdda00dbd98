#pragma once
// Test fixture: a real Memory store in a temporary folder with the chat
// tables, and helpers that put rows in place directly.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/chat_store.h"
#include "chat/store/tables/conversation.h"
#include "core/json.h"
#include "core/temp_folder.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/store/memory_store.h"

namespace elvast::chat {

class ChatTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = memory::open_memory_store(data_.path() / "memory", "me");
    ASSERT_TRUE(opened) << opened.error().message;
    auto chat = open_chat_schema(*opened, "me");
    ASSERT_TRUE(chat) << chat.error().message;
    chat_ = *chat;
  }

  memory::MemoryStore& memory() { return *chat_.memory; }

  // A distinct UUID text for each number.
  static std::string uid(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

  void exec(std::string_view sql) {
    auto lock = memory().lock();
    ASSERT_TRUE(lock.connection().execute_batch(sql)) << sql;
  }

  std::int64_t count(std::string_view sql) {
    return memory().read([&](DbConnection& c) {
      return query_optional(c, sql, [](const DbRow& row) { return row.integer(0); }).value().value_or(-1);
    });
  }

  // A writable chat conversation with the person as participant.
  std::string make_conversation(int n, std::string_view title = "Talk", std::string_view account = "me") {
    std::string id = uid(n);
    auto made = memory().write([&](DbConnection& c) -> std::expected<void, ApiError> {
      TRY(insert_conversation(c, account, id, title, "chat", true, std::nullopt));
      TRY(insert_participant(c, id, "person", account));
      return {};
    });
    EXPECT_TRUE(made) << made.error().message;
    return id;
  }

  // A message by an actor of the conversation (made a participant first).
  std::string add_message(std::string_view conversation, std::string_view kind, std::string_view actor,
                          std::string_view body, int n) {
    std::string id = uid(n);
    auto added = memory().write([&](DbConnection& c) -> std::expected<bool, ApiError> {
      auto participant = TRY(insert_participant(c, conversation, kind, actor));
      return insert_message(c, "me", NewMessage{std::string(conversation), participant, id, std::string(body)});
    });
    EXPECT_TRUE(added && *added);
    return id;
  }

  // A turn row with the given kind, state and manifest text.
  void add_turn(std::string_view id, std::string_view conversation, std::string_view state,
                std::string_view manifest = "{}", std::string_view kind = "reply",
                std::string_view created_at = "2026-01-01T00:00:00.000Z", std::string_view agent = "agent-1") {
    memory().read([&](DbConnection& c) {
      auto done = c.execute(
          "INSERT INTO chat_turns(id, account_id, conversation_id, kind, agent_id, agent_name, state, "
          "reply_message_id, manifest, prompt, system, created_at, updated_at) "
          "VALUES(?1, 'me', ?2, ?3, ?4, 'Ada', ?5, 'reply-id', ?6, 'p', 's', ?7, ?7)",
          id, conversation, kind, agent, state, manifest, created_at);
      EXPECT_TRUE(done) << done.error().message;
      return 0;
    });
  }

  TempFolder data_;
  ChatStore chat_;
};

}  // namespace elvast::chat
