/*
 * Admits runs into a real run store in a temporary folder and reads the table back with SQL. No
 * worker is started: a run counts as going because its live run is registered and not marked
 * ended, and the tests steer the outcome through that flag, through rows inserted directly and
 * through reopening the store. The cases cover conflicts of target and folder, pruning, rows left
 * going without a live run, and the wording of refusals.
 */
#include "devices/runs/run_admission.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "db/db_query.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

class RunAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_run_store(data_.path());
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
  }
  fs::path folder(std::string_view name) {
    const fs::path path = fs::canonical(data_.path()) / name;
    fs::create_directories(path);
    return path;
  }
  // Admits the run as a going one of this process.
  std::expected<void, ApiError> admit(const NewRun& run) {
    return insert_run(*store_, run, std::make_shared<LiveRun>());
  }
  NewRun run(std::string id, std::string target, fs::path where) {
    NewRun run;
    run.id = std::move(id);
    run.target_id = std::move(target);
    run.target_kind = "direct";
    run.target_label = "Direct work on this computer";
    run.boundary = "None.";
    run.folder = std::move(where);
    run.source = Json{{"kind", "grant"}, {"grantId", "grant_1"}};
    run.task_kind = "command";
    run.task = "git status";
    run.program = "git";
    return run;
  }
  void execute(std::string_view sql) {
    ASSERT_TRUE(store_->with_connection([&](DbConnection& connection) { return connection.execute_batch(sql); }));
  }
  std::vector<std::string> column(std::string_view sql) {
    return store_->with_connection([&](DbConnection& connection) { return query_text_column(connection, sql); }).value();
  }

  TempFolder data_;
  std::shared_ptr<RunStore> store_;
};

TEST_F(RunAdmissionTest, AdmitsOneGoingRunPerTargetAndFolderTree) {
  const fs::path work = folder("work");
  // The trailing dot disappears when insert_run makes the folder canonical, as the next line
  // checks.
  ASSERT_TRUE(admit(run("run_1", "machine_1:direct", work / ".")));
  EXPECT_EQ(column("SELECT folder FROM runs"), std::vector<std::string>{work.string()});
  // The JSON keys come back in sorted order, though run() names kind first.
  EXPECT_EQ(column("SELECT state || source || program FROM runs"),
            std::vector<std::string>{R"(running{"grantId":"grant_1","kind":"grant"}git)"});
  EXPECT_EQ(column("SELECT created_at FROM runs"), column("SELECT started_at FROM runs"));

  const ApiError busy{409, "A run is already going on that target or folder. Wait for it or cancel it."};
  // The same target is refused even in a separate folder; the next two use another target and are
  // refused for a folder inside and around the busy one.
  EXPECT_EQ(admit(run("run_2", "machine_1:direct", folder("elsewhere"))).error(), busy);
  EXPECT_EQ(admit(run("run_3", "cmp_1:direct", folder("work/inner"))).error(), busy);
  EXPECT_EQ(admit(run("run_4", "cmp_1:direct", data_.path())).error(), busy);
  // Only the name begins alike: work-sibling is not inside work, so a plain comparison of string
  // prefixes would wrongly refuse it.
  EXPECT_TRUE(admit(run("run_5", "cmp_1:direct", folder("work-sibling"))));

  // The folder is not created, so resolving it fails and no row is written.
  const auto missing = admit(run("run_6", "cmp_2:direct", data_ / "missing"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 503);
  EXPECT_EQ(column("SELECT id FROM runs ORDER BY id"), (std::vector<std::string>{"run_1", "run_5"}));
}

TEST_F(RunAdmissionTest, KeepsTheNewestHundredRunsAndEveryGoingOne) {
  execute("INSERT INTO runs (id, target_id, target_kind, target_label, boundary, folder, source, task_kind, task, "
          "state, created_at) VALUES ('going', 't0', 'direct', 'l', 'b', '/nowhere', '{}', 'command', 'x', 'running', "
          "'2000-01-01T00:00:00.000Z')");
  // The number fills both the id and the milliseconds, so a higher number means a newer run.
  for (int i = 0; i < 150; ++i) {
    execute(fmt::format("INSERT INTO runs (id, target_id, target_kind, target_label, boundary, folder, source, "
                        "task_kind, task, state, created_at) VALUES ('old_{0:03}', 't', 'direct', 'l', 'b', '/x', "
                        "'{{}}', 'command', 'x', 'finished', '2001-01-01T00:00:00.{0:03}Z')",
                        i));
  }
  // Without a live run the admission would mark this row interrupted and, as the oldest, prune it.
  store_->add_live_run("going", std::make_shared<LiveRun>());
  ASSERT_TRUE(admit(run("run_new", "machine_1:direct", folder("w"))));
  const auto ids = column("SELECT id FROM runs ORDER BY created_at");
  ASSERT_EQ(ids.size(), 101u);  // the going one, the 99 newest ended ones and the new one
  EXPECT_EQ(ids.front(), "going");
  // Of old_000 to old_149 the newest 99 stay, so the first one left is 150 - 99 = 51.
  EXPECT_EQ(ids[1], "old_051");
  EXPECT_EQ(ids.back(), "run_new");
}

TEST_F(RunAdmissionTest, FailsARunWhoseWorkerNeverStartedAndReopeningInterruptsGoingRuns) {
  ASSERT_TRUE(admit(run("run_1", "machine_1:direct", folder("a"))));
  ASSERT_TRUE(fail_run(*store_, "Resource temporarily unavailable", "run_1"));
  EXPECT_EQ(column("SELECT state || ':' || reason || ':' || coalesce(ended_at, 'open') FROM runs"),
            std::vector<std::string>{"failed:The run could not start (Resource temporarily unavailable).:open"});

  NewRun sandbox = run("run_2", "machine_1:sandbox", folder("b"));
  sandbox.target_kind = "sandbox";
  NewRun remote = run("run_3", "cmp_1:direct", folder("c"));
  remote.target_kind = "remote";
  ASSERT_TRUE(admit(sandbox));
  ASSERT_TRUE(admit(remote));
  // The live runs are held in memory, so closing the store leaves two rows running with nothing
  // behind them, which opening then marks interrupted.
  store_.reset();
  store_ = open_run_store(data_.path()).value();
  // Ordered by id, the sandbox run comes first; run_1 is failed already and keeps its state.
  const auto reasons = column("SELECT reason FROM runs WHERE state='interrupted' ORDER BY id");
  ASSERT_EQ(reasons.size(), 2u);
  EXPECT_TRUE(reasons[0].find("inside the sandbox") != std::string::npos) << reasons[0];
  EXPECT_TRUE(reasons[1].find("on the remote computer") != std::string::npos) << reasons[1];
  // Concatenation turns the count into text for query_text_column.
  EXPECT_EQ(column("SELECT count(*) || '' FROM runs WHERE ended_at IS NULL AND state='interrupted'"),
            std::vector<std::string>{"0"});
}

TEST_F(RunAdmissionTest, AGoingRowWithoutAGoingRunBlocksNoOneAndIsInterrupted) {
  // Its final write failed: the live run ended, or it is gone altogether.
  ASSERT_TRUE(admit(run("run_ended", "machine_1:direct", folder("a"))));
  store_->live_run("run_ended")->mark_ended();
  // The root folder contains every other and the target is the same, so this row would block
  // run_next twice over if it counted as going.
  execute("INSERT INTO runs (id, target_id, target_kind, target_label, boundary, folder, source, task_kind, task, "
          "state, created_at) VALUES ('run_gone', 'machine_1:direct', 'direct', 'l', 'b', '/', '{}', 'command', 'x', "
          "'running', '2000-01-01T00:00:00.000Z')");
  ASSERT_TRUE(admit(run("run_next", "machine_1:direct", folder("a"))));
  EXPECT_EQ(column("SELECT id || ':' || state || ':' || coalesce(reason, '') FROM runs ORDER BY id"),
            (std::vector<std::string>{"run_ended:interrupted:This run stopped without its result being saved.",
                                      "run_gone:interrupted:This run stopped without its result being saved.",
                                      "run_next:running:"}));
  const ApiError busy{409, "A run is already going on that target or folder. Wait for it or cancel it."};
  // run_next is going with a live run, so the same target is busy again, though folder b is free.
  EXPECT_EQ(admit(run("run_after", "machine_1:direct", folder("b"))).error(), busy);
}

TEST(RunRefusals, NameTheLimitAndTheMissingProgram) {
  EXPECT_EQ(time_limit_error(), api_error(400, "Choose a time limit between 1 and 21600 seconds."));
  EXPECT_EQ(run_start_error("git"), api_error(503, "\u201cgit\u201d was not found on this computer."));
}

}  // namespace
}  // namespace elvast::devices
