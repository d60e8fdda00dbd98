#pragma once
// A fresh delivery store in a temporary folder, and raw SQL on it for tests
// that must set up rows the operations never write themselves.
#include <gtest/gtest.h>

#include <string_view>

#include "core/temp_folder.h"
#include "db/db_lock.h"
#include "delivery/store/delivery_store.h"
#include "delivery/store/job_progress.h"

namespace elvast::delivery::testing {

class DeliveryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_delivery_store(folder_ / "delivery");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = *opened;
  }

  void sql(std::string_view text) {
    DbLock held = store_->lock();
    auto done = held.connection().execute_batch(text);
    ASSERT_TRUE(done) << done.error().message;
  }

  static JobInsert create_request(std::string prompt = "Build a timer") {
    JobInsert insert;
    insert.project_id = "p1";
    insert.kind = "create";
    insert.prompt = std::move(prompt);
    return insert;
  }

  // Inserts a queued job and gives its id.
  std::string queued_job(std::string prompt = "Build a timer") {
    auto job = insert_new_job(*store_, create_request(std::move(prompt)));
    EXPECT_TRUE(job) << job.error().message;
    return job ? (*job)["id"].get<std::string>() : std::string();
  }

  TempFolder folder_;
  DeliveryStoreHandle store_;
};

}  // namespace elvast::delivery::testing
