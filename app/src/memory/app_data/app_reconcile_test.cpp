/*
 * Checks the three-way merge through a real store: fork_with builds a parent, a copy and separate
 * changes on both sides, and the tests then call reconcile_app_branches. The fixture keeps the
 * branches it last wrote and sends their revisions, so these count as the reviewed ones until
 * something else writes. A table covers the outcome per key in previews; the other tests cover
 * apply, parentage and the record limit.
 */
#include "memory/app_data/app_reconcile.h"

#include <gtest/gtest.h>

#include "core/json_reader.h"
#include "core/temp_folder.h"
#include "memory/app_data/app_branches.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {
namespace {

Json parsed(std::string_view text) { return read_json(text).value(); }

class ReconcileTest : public ::testing::Test {
 protected:
  void SetUp() override { store_ = open_memory_store(data_ / "memory", "acct").value(); }

  // Returns the branch with its new revision. The caller must keep that result, as the branch
  // passed in is stale after the write.
  Branch write(const Branch& branch, const Json::object_t& records) {
    return write_app_branch(*store_, "p1", branch.id, branch.revision, records).value();
  }

  // A parent holding `base`, a copy of it, then each side's own records.
  void fork_with(const Json::object_t& base, const Json::object_t& source, const Json::object_t& target) {
    parent_ = fork_app_branch(*store_, "p1", std::nullopt, "", "release").value();
    // The base goes in before the fork, because the fork takes its baseline from the parent's
    // records at that time. The target's records go in after it for the same reason: sooner, they
    // would end up in the baseline.
    parent_ = write(parent_, base);
    copy_ = fork_app_branch(*store_, "p1", parent_.id, "", "release").value();
    copy_ = write(copy_, source);
    parent_ = write(parent_, target);
  }

  std::expected<Json, ApiError> reconcile(bool apply, std::map<std::string, std::string> resolutions = {}) {
    // Names the copy as source and the parent as target, with the revisions held in the fixture.
    // After an apply these are old, since the fixture is not refreshed.
    return reconcile_app_branches(*store_, {"p1", copy_.id, parent_.id, copy_.revision, parent_.revision, apply,
                                            std::move(resolutions)});
  }

  TempFolder data_;
  std::shared_ptr<MemoryStore> store_;
  Branch parent_;
  Branch copy_;
};

const Json kA = Json{{"v", 1}};
const Json kB = Json{{"v", 2}};
const Json kC = Json{{"v", 3}};

TEST_F(ReconcileTest, EachKeyIsDecidedThreeWays) {
  struct Case {
    const char* what;
    Json::object_t base, source, target;
    const char* changes;
    const char* conflicts;
  };
  const std::vector<Case> cases = {
      {"only the source changed", {{"n.1", kA}}, {{"n.1", kB}}, {{"n.1", kA}}, R"([{"id":"n.1","status":"modified"}])", "[]"},
      {"only the target changed", {{"n.1", kA}}, {{"n.1", kA}}, {{"n.1", kB}}, "[]", "[]"},
      {"both changed one field alike", {{"n.1", kA}}, {{"n.1", kB}}, {{"n.1", kB}}, "[]", "[]"},
      {"both changed one field", {{"n.1", kA}}, {{"n.1", kB}}, {{"n.1", kC}}, "[]",
       R"([{"base":{"v":1},"id":"n.1","source":{"v":2},"target":{"v":3}}])"},
      {"the source deleted", {{"n.1", kA}}, {}, {{"n.1", kA}}, R"([{"id":"n.1","status":"deleted"}])", "[]"},
      {"the source deleted what the target changed", {{"n.1", kA}}, {}, {{"n.1", kB}}, "[]",
       R"([{"base":{"v":1},"id":"n.1","source":null,"target":{"v":2}}])"},
      {"the target deleted what the source changed", {{"n.1", kA}}, {{"n.1", kB}}, {}, "[]",
       R"([{"base":{"v":1},"id":"n.1","source":{"v":2},"target":null}])"},
      {"both deleted", {{"n.1", kA}}, {}, {}, "[]", "[]"},
      {"the source added", {}, {{"n.2", kA}}, {}, R"([{"id":"n.2","status":"added"}])", "[]"},
      {"both added alike", {}, {{"n.2", kA}}, {{"n.2", kA}}, "[]", "[]"},
      {"both added differently", {}, {{"n.2", kA}}, {{"n.2", kB}}, "[]",
       R"([{"base":null,"id":"n.2","source":{"v":1},"target":{"v":2}}])"},
      {"an integer became a fraction", {{"n.1", kA}}, {{"n.1", parsed(R"({"v":1.0})")}}, {{"n.1", kA}},
       R"([{"id":"n.1","status":"modified"}])", "[]"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Each case makes a new parent and copy in the same store; 12 cases make 24 branches, well
    // under the limit of 256.
    fork_with(test.base, test.source, test.target);
    const Json answer = reconcile(false).value();
    EXPECT_EQ(answer["changes"], parsed(test.changes));
    EXPECT_EQ(answer["conflicts"], parsed(test.conflicts));
    EXPECT_EQ(answer["canApply"], answer["conflicts"].empty());
    EXPECT_EQ(answer["applied"], false);
  }
}

TEST_F(ReconcileTest, ApplyWritesBothBranchesOnceEveryConflictIsChosen) {
  // n.1 changed in the source alone, n.2 went from 1 to 2 in the source and to 3 in the target,
  // and n.3 is new in the source. So n.2 is the one conflict.
  fork_with({{"n.1", kA}, {"n.2", kA}}, {{"n.1", kB}, {"n.2", kB}, {"n.3", kC}}, {{"n.1", kA}, {"n.2", kC}});
  // A preview writes nothing; an apply with an open conflict neither.
  const Json preview = reconcile(false).value();
  EXPECT_EQ(preview["sourceRevision"], copy_.revision);
  const Json open = reconcile(true).value();
  EXPECT_EQ(open["applied"], false);
  EXPECT_EQ(find_app_branch(*store_, parent_.id).value(), parent_);

  EXPECT_EQ(reconcile(true, {{"n.2", "mine"}}).error(), api_error(400, "Resolve a conflict with source or target."));
  // n.1 changed on one side and is not in conflict, so the choice itself is refused, though n.2 is
  // still open.
  EXPECT_EQ(reconcile(true, {{"n.1", "source"}}).error(),
            api_error(400, "Only resolve conflicts in the current preview."));

  const Json applied = reconcile(true, {{"n.2", "source"}}).value();
  EXPECT_EQ(applied["applied"], true);
  EXPECT_EQ(applied["changes"],
            parsed(R"([{"id":"n.1","status":"modified"},{"id":"n.2","status":"modified"},{"id":"n.3","status":"added"}])"));
  const Branch target = find_app_branch(*store_, parent_.id).value();
  const Branch source = find_app_branch(*store_, copy_.id).value();
  // The target added no key of its own and n.2 went to the source, so the merge equals the copy's
  // records.
  EXPECT_EQ(target.records, copy_.records);
  EXPECT_EQ(source.records, target.records);
  EXPECT_EQ(source.baseline, target.records);
  EXPECT_EQ(applied["targetRevision"], target.revision);
  EXPECT_NE(target.revision, parent_.revision);

  // The revisions the person reviewed are gone: the second apply is refused and writes nothing.
  EXPECT_EQ(reconcile(true).error(), api_error(409, "Data changed after review. Preview reconciliation again."));
  EXPECT_EQ(find_app_branch(*store_, parent_.id).value(), target);
}

TEST_F(ReconcileTest, OnlyIntoTheParent) {
  fork_with({}, {}, {});
  // The grandchild's parent is copy_, which puts parent_ two steps up. The refusal comes in a
  // preview as well.
  const Branch grandchild = fork_app_branch(*store_, "p1", copy_.id, "", "release").value();
  const auto into_grandparent =
      reconcile_app_branches(*store_, {"p1", grandchild.id, parent_.id, std::nullopt, std::nullopt, false, {}});
  EXPECT_EQ(into_grandparent.error(),
            api_error(400, "Integrate a variation only into the data branch it was copied from."));
  // Both branches are rows of p1, so reading the source under p2 fails before parentage is looked
  // at.
  const auto other_project =
      reconcile_app_branches(*store_, {"p2", copy_.id, parent_.id, std::nullopt, std::nullopt, false, {}});
  EXPECT_EQ(other_project.error().status, 404);
}

TEST_F(ReconcileTest, AMergedResultOverTheLimitIsRefusedOnlyOnApply) {
  Json::object_t many;
  for (int i = 0; i < 1000; ++i) many["n." + std::to_string(i)] = Json::object();
  // The base is empty, so the 1,000 source records are additions and t.1 stays as the target's
  // own: 1,001 in all. The preview lists the 1,000 changes without testing the merged map against
  // the limit.
  fork_with({}, many, {{"t.1", kA}});
  EXPECT_EQ(reconcile(false).value()["changes"].size(), 1000U);
  EXPECT_EQ(reconcile(true).error().status, 400);
}

}  // namespace
}  // namespace elvast::memory
