/*
 * Gives each test of the fixture a store in a temporary folder of its own and a fixed time to
 * count from. SetUp opens the store for account "me", then adds the curation tables and the chat
 * tables. The helpers insert rows straight through the store's connection, taking its lock for one
 * statement each. The chat tables declare no foreign keys, so a message can be recorded without
 * its conversation or participant.
 */
#pragma once
// Test fixture: a real Memory store with the curation tables and the columns
// of the chat tables that curation reads (the chat store makes the real ones),
// with helpers that record Memory events and chat messages.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/temp_folder.h"
#include "curation/curation_schedule.h"
#include "memory/store/memory_store.h"

namespace elvast::curation::testing {

// 2025-03-07T09:00:00.000Z
inline constexpr std::int64_t kNow = 1741338000000;
// In milliseconds like kNow, so kNow + 15 * kMinute is 09:15.
inline constexpr std::int64_t kMinute = 60'000;

class CurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = memory::open_memory_store(data_.path() / "memory", "me");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = *opened;
    ASSERT_TRUE(create_curation_tables(*store_));
    // SQLite numbers the messages itself; with AUTOINCREMENT the numbers rise and one that was
    // deleted is not given out again.
    exec(R"(
      CREATE TABLE chat_conversations(id TEXT PRIMARY KEY, account_id TEXT NOT NULL, title TEXT NOT NULL);
      CREATE TABLE chat_participants(id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, kind TEXT NOT NULL,
                                     actor_id TEXT NOT NULL);
      CREATE TABLE chat_messages(sequence INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL, conversation_id TEXT NOT NULL,
                                 participant_id TEXT NOT NULL, body TEXT NOT NULL, created_at TEXT NOT NULL);
      CREATE TABLE chat_agents(conversation_id TEXT NOT NULL, agent_id TEXT NOT NULL);)");
  }

  // A failed ASSERT leaves only this helper: the test is marked failed but its body runs on. The
  // same holds for the insert helpers below.
  void exec(std::string_view sql) {
    auto lock = store_->lock();
    auto done = lock.connection().execute_batch(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // A Memory event of a record by an actor (a JSON object text).
  void event(std::string_view record_id, std::string_view actor = R"({"kind":"person"})",
             std::string_view data = R"({"title":"Plan","type":"page"})", std::string_view account = "me") {
    // An empty record_id is stored as NULL. The id is made of 16 random bytes, so repeated calls
    // do not collide, and all events share one created_at, which therefore says nothing about
    // their order.
    auto lock = store_->lock();
    ASSERT_TRUE(lock.connection().execute(
        "INSERT INTO memory_events(id,account_id,record_id,kind,actor,data,created_at) "
        "VALUES (lower(hex(randomblob(16))),?,?,'record.updated',?,?,'2025-03-07T08:00:00.000Z')",
        account, record_id.empty() ? std::optional<std::string>() : std::optional<std::string>(record_id), actor, data));
  }

  void conversation(std::string_view id, std::string_view title, std::string_view account = "me") {
    auto lock = store_->lock();
    ASSERT_TRUE(lock.connection().execute("INSERT INTO chat_conversations(id,account_id,title) VALUES (?,?,?)", id, account, title));
  }

  void participant(std::string_view id, std::string_view conversation, std::string_view kind, std::string_view actor) {
    auto lock = store_->lock();
    ASSERT_TRUE(lock.connection().execute(
        "INSERT INTO chat_participants(id,conversation_id,kind,actor_id) VALUES (?,?,?,?)", id, conversation, kind, actor));
  }

  void message(std::string_view id, std::string_view conversation, std::string_view participant, std::string_view body) {
    auto lock = store_->lock();
    ASSERT_TRUE(lock.connection().execute(
        "INSERT INTO chat_messages(id,conversation_id,participant_id,body,created_at) VALUES (?,?,?,?,'2025-03-07T08:30:00.000Z')",
        id, conversation, participant, body));
  }

  // Reading is not free of effects: without a row it creates one, due one interval after now_ms. A
  // failed read is recorded and gives JSON null, on which at() throws.
  Json schedule(std::int64_t now_ms = kNow) {
    auto read = get_curation_schedule(*store_, now_ms);
    EXPECT_TRUE(read) << read.error().message;
    return read.value_or(Json());
  }

  // Declared before store_ and so destroyed after it: the fixture gives up the store before the
  // folder goes.
  TempFolder data_;
  std::shared_ptr<memory::MemoryStore> store_;
};

}  // namespace elvast::curation::testing
