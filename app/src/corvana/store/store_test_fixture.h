#pragma once
// For tests only: a Corvana store on a fresh temporary root with the
// machine's git, and short ways to make projects and contributions.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/temp_folder.h"
#include "corvana/git/git_test_repository.h"
#include "corvana/store/contributions.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/projects.h"

namespace elvast::corvana::testing {

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_corvana_store(root(), "Dana K.");
    ASSERT_TRUE(opened) << opened.error().message;
    store_ = std::move(*opened);
  }

  CorvanaStore& store() { return *store_; }
  std::filesystem::path root() const { return folder_ / "corvana"; }
  std::filesystem::path repository(std::string_view project_id) const {
    return project_repository_path(root(), project_id);
  }
  const GitEngine& engine() { return *store_->engine(); }

  // A new project's detail.
  Json make_project(std::string_view name, Json extra = Json::object()) {
    extra["name"] = std::string(name);
    auto detail = create_project(store(), extra);
    if (!detail) ADD_FAILURE() << detail.error().message;
    return detail.value_or(Json::object());
  }

  std::int64_t revision(std::string_view project_id) {
    auto detail = read_project_detail(store(), project_id);
    if (!detail) ADD_FAILURE() << detail.error().message;
    return detail ? (*detail)["revision"].get<std::int64_t>() : -1;
  }

  // A new contribution's status.
  Json start(std::string_view project_id, Json body = Json::object()) {
    if (!body.contains("title")) body["title"] = "Work";
    auto status = start_contribution(store(), project_id, body);
    if (!status) ADD_FAILURE() << status.error().message;
    return status.value_or(Json::object());
  }

  std::filesystem::path folder_of(const Json& status) const { return status["folder"].get<std::string>(); }

  // Runs a statement straight on the store's database.
  void sql(std::string_view statement) {
    auto held = store().lock_connection();
    auto done = held.connection().execute_batch(statement);
    if (!done) ADD_FAILURE() << done.error().message;
  }

  // The error of a call expected to fail.
  template <class T>
  static ApiError failure(const std::expected<T, ApiError>& result) {
    if (result) {
      ADD_FAILURE() << "expected a failure";
      return {};
    }
    return result.error();
  }

  TempFolder folder_;
  std::shared_ptr<CorvanaStore> store_;
};

}  // namespace elvast::corvana::testing
