#pragma once
// Test fixture: a real store in a temporary data folder of its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/temp_folder.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_memory_store(data_ / "memory", "me");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = *opened;
  }

  // A distinct record id for each number.
  static std::string id(int n) { return fmt::format("00000000-0000-4000-8000-{:012}", n); }

  void exec(std::string_view sql) {
    auto lock = store_->lock();
    ASSERT_TRUE(lock.connection().execute_batch(sql)) << sql;
  }

  TempFolder data_;
  std::shared_ptr<MemoryStore> store_;
};

}  // namespace elvast::memory
