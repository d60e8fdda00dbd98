/*
 * Checks grant_project_folder against a real devices store in a temporary folder, once where the
 * folder can be made and once where it cannot. The grant is looked up again through the store, so
 * the tests cover what was stored as well as what was answered.
 */
#include "app/project_folder_grant.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/temp_folder.h"
#include "devices/runtime/unavailable_runtime.h"
#include "devices/store/devices_store.h"
#include "devices/store/host_grants.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

class ProjectFolderGrantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store lives in the same temporary folder as the project folders but under "devices", so
    // the two do not meet.
    auto store = devices::open_devices_store(temp_.path() / "devices", devices::make_unavailable_sandbox_runtime(), "person");
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
  }
  TempFolder temp_;
  std::shared_ptr<devices::DevicesStore> store_;
};

TEST_F(ProjectFolderGrantTest, CreatesTheFolderAndGrantsItToTheWorkPrograms) {
  const auto folder = temp_.path() / "corvana" / "work";
  auto grant = grant_project_folder(folder, *store_);
  ASSERT_TRUE(grant) << grant.error().message;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ((*grant)["programs"], Json({"claude", "node", "npm"}));
  EXPECT_EQ((*grant)["note"], "Work from conversations");
  // The delivery service finds the grant for the folder.
  auto covering = devices::grant_for_folder(*store_, folder);
  EXPECT_TRUE(covering.has_value());
}

TEST_F(ProjectFolderGrantTest, AFolderThatCannotBeMadeIsRefusedBeforeAnyGrant) {
  // A plain file named "corvana" stands where a parent folder is needed, so create_directories
  // must fail on every platform.
  std::ofstream(temp_.path() / "corvana") << "a file where the folder belongs";
  auto grant = grant_project_folder(temp_.path() / "corvana" / "work", *store_);
  ASSERT_FALSE(grant);
  EXPECT_EQ(grant.error().status, 500);
  EXPECT_TRUE(grant.error().message.starts_with("The project folder could not be prepared (")) << grant.error().message;
  EXPECT_TRUE(grant.error().message.ends_with(").")) << grant.error().message;
  // The folder is prepared before the store is asked, so a failure there leaves the list of grants
  // empty.
  auto listed = devices::list_host_grants(*store_);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
}

}  // namespace
}  // namespace elvast
