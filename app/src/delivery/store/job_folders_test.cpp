#include "delivery/store/job_folders.h"

#include <gmock/gmock.h>

#include "core/agent_folders.h"
#include "delivery/store/store_test_fixture.h"

namespace elvast::delivery {
namespace {

using ::testing::UnorderedElementsAre;

class JobFoldersTest : public testing::DeliveryStoreTest {};

// Every folder a job may write is known to the program's lookups of
// programs: the granted and widened folders and the scratch folder its access
// records, and the delivery folder's places for every job's own folders.
TEST_F(JobFoldersTest, AreTheFoldersOfEveryJobsAccessAndTheJobsOwnPlaces) {
  JobInsert granted = create_request();
  granted.policy = Json{{"folders", {"/srv/widened", "/srv/grant"}}, {"scratch", "/srv/scratch/j1"}};
  ASSERT_TRUE(insert_new_job(*store_, granted));
  ASSERT_TRUE(insert_new_job(*store_, create_request()));  // no grant yet: its policy is null
  sql("UPDATE jobs SET policy='not json' WHERE policy='null'");
  const auto delivery = folder_ / "delivery";
  EXPECT_THAT(job_writable_folders(*store_),
              UnorderedElementsAre(delivery / "scratch", delivery / "claude-state", "/srv/widened", "/srv/grant",
                                   "/srv/scratch/j1"));
  EXPECT_EQ(job_claude_state_folder(delivery, "j1"), delivery / "claude-state" / "j1");
  EXPECT_EQ(job_scratch_folder(delivery, "j1"), delivery / "scratch" / "j1");
}

// A store that cannot be read says nothing of where jobs may write, which
// must not read as "nowhere": every folder counts as a job's until it can be
// read again, so that a lookup finds no program rather than a planted one.
TEST_F(JobFoldersTest, AStoreThatCannotBeReadLeavesNoFolderOutsideAJobs) {
  JobInsert granted = create_request();
  granted.policy = Json{{"folders", {"/srv/grant"}}};
  ASSERT_TRUE(insert_new_job(*store_, granted));
  sql("ALTER TABLE jobs RENAME TO jobs_gone");
  const std::vector<std::filesystem::path> folders = job_writable_folders(*store_);
  EXPECT_TRUE(lies_within_any("/srv/grant/bin", folders));
  EXPECT_TRUE(lies_within_any("/usr/bin", folders));
}

}  // namespace
}  // namespace elvast::delivery
