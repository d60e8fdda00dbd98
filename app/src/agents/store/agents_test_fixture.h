/*
 * Gives each test a fresh pair of stores and hides the locking. `save` writes through
 * `MemoryStore::write`, while `exec`, `count` and `load` hold the lock for just one call.
 */
#pragma once
// Test fixture: a real memory.sqlite of the account "me" in a temporary
// folder, with the agent tables open.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agents/store/agents_store.h"
#include "agents/store/stored_document.h"
#include "core/temp_folder.h"
#include "db/db_query.h"
#include "memory/store/memory_store.h"

namespace elvast::agents {

class AgentsTest : public ::testing::Test {
 protected:
  // GoogleTest skips the test body after a fatal failure here, so tests may use `store_` without
  // checking it.
  void SetUp() override {
    auto memory = memory::open_memory_store(data_ / "memory", "me");
    ASSERT_TRUE(memory) << memory.error().message;
    memory_ = *memory;
    auto store = open_agents_store(memory_, "me");
    ASSERT_TRUE(store) << store.error().message;
    store_ = *store;
  }

  static std::string id(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

  // A minimal stored agent; `extra` adds or replaces members.
  Json agent(int n, Json extra = Json::object()) {
    // The offset keeps revisions apart from agent ids while n stays below 1000: agent 1 has the
    // revision ending in 1001.
    Json document = {{"id", id(n)}, {"name", fmt::format("Agent {}", n)}, {"revision", id(1000 + n)},
                     {"status", "configured"}, {"main", false}, {"starter", nullptr}};
    document.update(extra);
    return document;
  }

  void save(const Json& document) {
    // A failed assertion in a helper returns from the helper only; the test is marked failed but
    // runs on.
    auto saved = memory_->write([&](DbConnection& c) { return save_agent(*store_, c, document); });
    ASSERT_TRUE(saved) << saved.error().message;
  }

  void exec(std::string_view sql) {
    auto held = memory_->lock();
    ASSERT_TRUE(held.connection().execute_batch(sql)) << sql;
  }

  std::int64_t count(std::string_view sql) {
    auto held = memory_->lock();
    // A query without a row gives -1, which no count(*) can return.
    return query_optional(held.connection(), sql, [](const DbRow& row) { return row.integer(0); })
        .value()
        .value_or(-1);
  }

  std::expected<Json, ApiError> load(std::string_view agent_id) {
    auto held = memory_->lock();
    return load_agent(*store_, held.connection(), agent_id);
  }

  // Declared first and so destroyed last, after both store handles are released.
  TempFolder data_;
  std::shared_ptr<memory::MemoryStore> memory_;
  std::shared_ptr<AgentsStore> store_;
};

}  // namespace elvast::agents
