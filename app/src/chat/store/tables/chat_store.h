#pragma once
// The chat tables of an account's memory.sqlite. They share the Memory
// store's one connection and its lock: every write is one BEGIN IMMEDIATE
// transaction taken through `MemoryStore::write`, and whatever must happen
// outside the lock (agent activity, waking the runner) happens after it.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "memory/store/memory_store.h"

namespace elvast::chat {

// The handle every chat store operation takes: the account the rows belong
// to and the Memory store whose connection holds them.
struct ChatStore {
  std::string account_id;
  std::shared_ptr<memory::MemoryStore> memory;
};

// Creates the ten chat tables and their indexes when missing and adds the
// conversations' `settings` column to older databases, in one transaction.
// 403 when the account is not the Memory store's own (compared exactly).
std::expected<ChatStore, ApiError> open_chat_schema(std::shared_ptr<memory::MemoryStore> store,
                                                    std::string_view account_id);

}  // namespace elvast::chat
