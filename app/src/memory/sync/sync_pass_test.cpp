/*
 * Runs whole sync passes between profiles with their own stores and one fake workspace, and checks
 * both the summaries and what each side then holds. A change made in one profile reaches the other
 * only after the first has run a pass and then the second, so most tests follow that rhythm.
 * Faults such as stalled answers, dropped downloads or an expired session are switched on through
 * workspace.control just before the pass that should meet them. TwoProfiles starts with both
 * computers linked; the Reconnecting tests link them by hand, because there the first pass after a
 * connect is what is tested.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "core/sha256.h"
#include "core/test_support.h"
#include "core/try.h"
#include "memory/records/record_move.h"
#include "memory/records/record_trash.h"
#include "memory/records/record_update.h"
#include "memory/store/memory_blob.h"
#include "memory/store/uploaded_file.h"
#include "memory/links/manual_links.h"
#include "memory/sync/sync_service.h"
#include "memory/sync/sync_tables.h"
#include "memory/sync/sync_test_fixture.h"

namespace elvast::memory {
namespace {

using testing::FakeWorkspace;
using testing::Profile;

// Every live record of the profile whose title is `title`.
std::vector<WorkspaceRecord> titled(const Profile& profile, std::string_view title) {
  std::vector<WorkspaceRecord> found;
  // Reads the whole profile, not just a linked folder, so copies that landed in the wrong place
  // are found too.
  const WorkspaceRecords records = read_local_records(*profile.store, std::nullopt).value();
  for (const auto& [id, record] : records) {
    if (record.title == title) found.push_back(record);
  }
  return found;
}

// The bodies of the profile's records titled `title`, in byte order.
std::vector<std::string> bodies_titled(const Profile& profile, std::string_view title) {
  std::vector<std::string> bodies;
  for (const WorkspaceRecord& record : titled(profile, title)) bodies.push_back(record.body);
  // Sorting makes the comparison independent of record ids, which differ on each computer.
  std::ranges::sort(bodies);
  return bodies;
}

// Gives the one record with this title, and fails the test on none or several. Some tests call it
// for that check alone and drop the result. After a failure the test goes on, with an empty record
// if none was found.
WorkspaceRecord only(const Profile& profile, std::string_view title) {
  auto found = titled(profile, title);
  EXPECT_EQ(found.size(), 1u) << title;
  return found.empty() ? WorkspaceRecord{} : found.front();
}

// The titles of the live children of the record titled `parent`, in order.
std::vector<std::string> child_titles(const Profile& profile, std::string_view parent) {
  const std::string parent_id = only(profile, parent).id;
  std::vector<WorkspaceRecord> children;
  const WorkspaceRecords records = read_local_records(*profile.store, std::nullopt).value();
  for (const auto& [id, record] : records) {
    if (record.parent_id == parent_id) children.push_back(record);
  }
  // The order people see among siblings comes from position; the map itself is walked without
  // regard to it.
  std::ranges::sort(children, {}, &WorkspaceRecord::position);
  std::vector<std::string> titles;
  for (const auto& child : children) titles.push_back(child.title);
  return titles;
}

// Looks at the workspace directly, so a duplicate made there shows up even if no computer has
// pulled it yet.
std::size_t workspace_count(const FakeWorkspace& workspace, std::string_view title) {
  std::size_t count = 0;
  const Json state = workspace.state();
  for (const Json& record : state["records"]) count += record["title"] == title;
  return count;
}

// Runs a pass in a program of its own over the profile's files and kills
// that program while the workspace holds back the answer the test stalled.
void pass_killed_midway(const Profile& profile, const FakeWorkspace& workspace) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens the profile's files anew and builds its own sync object rather than using
    // those copied by the fork. It leaves through _exit, so the test program's cleanup does not
    // run a second time.
    auto store = open_memory_store(profile.folder / "memory", "me");
    if (!store) ::_exit(1);
    auto sync = create_memory_sync(profile.sync->origin, *store,
                                   make_hosted_workspace_client(workspace.transport(), [] { return std::string(testing::kAccount); }),
                                   profile.sync->workspace_account);
    ignore_failure(run_sync_pass(*sync), "the pass is killed while it stalls; its outcome is never read");
    ::_exit(0);
  }
  // Killing before the stall would stop the pass at a random point. Waiting for it means the
  // request has arrived and its answer is being held.
  EXPECT_TRUE(elvast::testing::eventually([&] { return workspace.state()["stalling"].get<bool>(); }));
  ::kill(child, SIGKILL);
  int status = 0;
  // The killed child's own SIGCHLD may interrupt the wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Proves the kill is what ended the child. Had the pass finished or the store failed to open,
  // the child would have exited normally and the test would have shown nothing.
  EXPECT_TRUE(WIFSIGNALED(status));
  // Ends the hold, so the pass that resumes the work is not caught by the same stall.
  workspace.control(Json{{"release", true}});
}

// Two computers linked to one workspace folder, as connect leaves them.
class TwoProfiles : public ::testing::Test {
 protected:
  // The first computer creates the folder and the second joins it by id. Each connect starts a
  // pass in the background, which is waited for here so that it cannot overlap the passes a test
  // runs itself.
  void SetUp() override {
    auto connected = connect_memory_sync(a.sync, Json{{"remote", {{"create", "Shared"}}}});
    ASSERT_TRUE(connected) << connected.error().message;
    EXPECT_TRUE((*connected)["running"].get<bool>());
    settle(a);
    remote_root = load_sync_link(*a.store).value()->remote_root;
    auto second = connect_memory_sync(b.sync, Json{{"remote", {{"existing", remote_root}}}});
    ASSERT_TRUE(second) << second.error().message;
    settle(b);
  }

  // Waits for the pass the connect started, and gives its recorded result.
  static Json settle(const Profile& profile) {
    EXPECT_TRUE(elvast::testing::eventually([&] { return !profile.sync->running.load(); }));
    return memory_sync_status(*profile.sync).value()["lastResult"];
  }

  // Declared before the profiles, which are built on it: members are constructed in this order and
  // destroyed in reverse, so the workspace outlives both.
  FakeWorkspace workspace;
  Profile a{workspace};
  Profile b{workspace};
  std::string remote_root;
};

TEST_F(TwoProfiles, RecordsLinksAndFilesArriveWhole) {
  const std::string folder = a.create(Json{{"type", "folder"}, {"title", "Projects"}});
  const std::string plan = a.create(Json{{"type", "page"}, {"title", "Plan"}, {"parentId", folder},
                                         {"tags", {"q1"}}, {"props", {{"owner", "me"}}}});
  a.create(Json{{"type", "paragraph"}, {"body", "First step"}, {"parentId", plan}});
  const std::string note = a.create(Json{{"type", "note"}, {"title", "Idea"}, {"body", "Ship it"}, {"parentId", folder}});
  std::string bytes = "\x89PNG\r\n\x1a\n";
  // Stepping by 7 modulo 256 passes through every byte value, zero included: 0, 7, 14 and so on,
  // with i = 37 giving 259, stored as 3. A copy that treated the file as text would not come out
  // equal.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7);
  const Json stored = store_uploaded_file(*a.store, bytes, "chart.png", "image/png", std::nullopt).value();
  a.create(Json{{"type", "image"}, {"title", "Chart"}, {"parentId", folder}, {"blobId", stored["id"]}});
  ASSERT_TRUE(create_link(*a.store, Json{{"sourceId", note}, {"targetId", plan}, {"type", "related"}, {"note", "see"}},
                          Actor{}));

  const Json sent = a.pass();
  // The folder, page, paragraph, note and image make five. The link is not a record and is not
  // counted.
  EXPECT_EQ(sent["createdInWorkspace"], 5);
  EXPECT_TRUE(sent["ok"].get<bool>()) << sent.dump();
  const Json brought = b.pass();
  EXPECT_EQ(brought["createdHere"], 5);
  EXPECT_TRUE(brought["ok"].get<bool>()) << brought.dump();
  b.pass();  // links between records brought by the pass before

  const WorkspaceRecord b_folder = only(b, "Projects");
  const WorkspaceRecord b_plan = only(b, "Plan");
  const WorkspaceRecord b_note = only(b, "Idea");
  EXPECT_EQ(b_plan.parent_id, b_folder.id);
  EXPECT_EQ(b_plan.tags, Json({"q1"}));
  EXPECT_EQ(b_plan.props, Json({{"owner", "me"}}));
  EXPECT_EQ(b_note.body, "Ship it");
  // The paragraph was created without a title, so it is found by type, body and parent instead.
  const auto paragraphs = read_local_records(*b.store, std::nullopt).value();
  const bool block_here = std::ranges::any_of(paragraphs, [&](const auto& entry) {
    return entry.second.type == "paragraph" && entry.second.body == "First step" && entry.second.parent_id == b_plan.id;
  });
  EXPECT_TRUE(block_here);

  const WorkspaceRecord chart = only(b, "Chart");
  ASSERT_TRUE(chart.blob);
  const BlobContent copy = get_blob(*b.store, (*chart.blob)["id"].get<std::string>()).value();
  // Compares the bytes themselves as well as the recorded hash, since a hash carried over from the
  // other side would match even if the content did not.
  EXPECT_EQ(copy.bytes, bytes);
  EXPECT_EQ(copy.blob["sha256"], sha256_hex(bytes));
  EXPECT_EQ(copy.blob["fileName"], "chart.png");

  const auto links = list_manual_links(*b.store).value();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].source_id, b_note.id);
  EXPECT_EQ(links[0].target_id, b_plan.id);
  EXPECT_EQ(links[0].note, "see");

  // Nothing changed anywhere: a pass does nothing and both stay paired.
  const Json quiet = a.pass();
  for (const char* count : {"pushed", "pulled", "createdHere", "createdInWorkspace", "conflicts"}) {
    EXPECT_EQ(quiet[count], 0) << count;
  }
  // Several passes have run on both computers by now, and the link still exists just once in the
  // workspace.
  EXPECT_EQ(workspace.state()["edges"].size(), 1u);
}

TEST_F(TwoProfiles, EditsOnBothSidesBecomeAConflictThatLosesNeitherText) {
  const std::string note = a.create(Json{{"type", "note"}, {"title", "Draft"}, {"body", "v1"}});
  a.pass();
  b.pass();
  const WorkspaceRecord b_note = only(b, "Draft");
  ASSERT_TRUE(update_record(*a.store, note, Json{{"body", "from A"}}, only(a, "Draft").revision, Actor{}));
  ASSERT_TRUE(update_record(*b.store, b_note.id, Json{{"body", "from B"}}, b_note.revision, Actor{}));
  // A goes first, so its text is the workspace's by the time B runs. B then finds both sides
  // changed since its pairing, which is what makes the conflict.
  EXPECT_EQ(a.pass()["pushed"], 1);
  const Json clash = b.pass();
  EXPECT_EQ(clash["conflicts"], 1);
  EXPECT_EQ(clash["openConflicts"], 1);
  // A conflict is a question for the person, not a failure, so the pass still counts as ok.
  EXPECT_TRUE(clash["ok"].get<bool>());

  const Json status = memory_sync_status(*b.sync).value();
  ASSERT_EQ(status["conflicts"].size(), 1u);
  const Json conflict = status["conflicts"][0];
  EXPECT_EQ(conflict["kind"], "both-changed");
  EXPECT_EQ(conflict["title"], "Draft");
  EXPECT_EQ(conflict["local"]["body"], "from B");
  EXPECT_EQ(conflict["remote"]["body"], "from A");
  EXPECT_EQ(only(b, "Draft").body, "from B");
  // A later pass leaves the conflicted pairing alone.
  EXPECT_EQ(b.pass()["conflicts"], 0);
  EXPECT_EQ(only(b, "Draft").body, "from B");

  const std::string id = conflict["id"].get<std::string>();
  // The choice must match exactly: a capital letter is refused and leaves the conflict open for
  // the next call.
  EXPECT_EQ(resolve_sync_conflict(*b.sync, id, Json{{"choice", "Mine"}}).error().status, 400);
  auto settled = resolve_sync_conflict(*b.sync, id, Json{{"choice", "mine"}});
  ASSERT_TRUE(settled) << settled.error().message;
  EXPECT_TRUE((*settled)["conflicts"].empty());
  EXPECT_EQ(resolve_sync_conflict(*b.sync, id, Json{{"choice", "mine"}}).error(),
            api_error(404, "That conflict is already settled."));
  // B has run no pass since settling, so its text reached the workspace through
  // resolve_sync_conflict itself.
  EXPECT_EQ(a.pass()["pulled"], 1);
  EXPECT_EQ(only(a, "Draft").body, "from B");
}

// A record put first among its siblings goes first in the workspace too, so
// the other computer sees the same order and no pass moves it back and forth.
TEST_F(TwoProfiles, ARecordPutFirstStaysFirstEverywhere) {
  const std::string folder = a.create(Json{{"type", "folder"}, {"title", "Trip"}});
  const std::string one = a.create(Json{{"type", "note"}, {"title", "One"}, {"parentId", folder}});
  a.create(Json{{"type", "note"}, {"title", "Two"}, {"parentId", folder}});
  const std::string three = a.create(Json{{"type", "note"}, {"title", "Three"}, {"parentId", folder}});
  a.pass();
  b.pass();
  ASSERT_EQ(child_titles(b, "Trip"), (std::vector<std::string>{"One", "Two", "Three"}));

  // Three moves before One, giving Three, One, Two. Zero is then created before Three, giving
  // Zero, Three, One, Two. This covers both a moved record and a new one at the front.
  ASSERT_TRUE(move_record(*a.store, three, Json{{"parentId", folder}, {"beforeId", one}}, only(a, "Three").revision,
                          Actor{}));
  a.create(Json{{"type", "note"}, {"title", "Zero"}, {"parentId", folder}, {"beforeId", three}});
  const std::vector<std::string> order{"Zero", "Three", "One", "Two"};
  ASSERT_EQ(child_titles(a, "Trip"), order);
  a.pass();
  b.pass();
  EXPECT_EQ(child_titles(b, "Trip"), order);
  EXPECT_EQ(child_titles(a, "Trip"), order);
  // Equal order is not enough: if either side still saw a difference in position, these passes
  // would push or pull it again.
  EXPECT_EQ(a.pass()["pushed"], 0);
  EXPECT_EQ(b.pass()["pulled"], 0);
}

TEST_F(TwoProfiles, ADeletionTravels) {
  const std::string note = a.create(Json{{"type", "note"}, {"title", "Old"}});
  a.pass();
  b.pass();
  ASSERT_TRUE(delete_record(*a.store, note, only(a, "Old").revision, Actor{}));
  EXPECT_EQ(a.pass()["trashedInWorkspace"], 1);
  EXPECT_EQ(workspace_count(workspace, "Old"), 0u);
  // The deletion reaches B through the workspace, where the record is already gone. B's own copy
  // was not edited, so it is trashed without a conflict.
  EXPECT_EQ(b.pass()["trashedHere"], 1);
  EXPECT_TRUE(titled(b, "Old").empty());
  // The pairing must go with the record, or later passes would keep dealing with a pair that has
  // neither side.
  EXPECT_TRUE(load_sync_map(*b.store).value().empty());
}

TEST_F(TwoProfiles, AFileOverTheLimitAnswersItsSentenceAndIsNotKept) {
  // One byte over the limit, the smallest size that must be refused. The file is placed in the
  // workspace directly, since it has to meet the limit on the way down.
  workspace.control(Json{{"bigFile", {{"parentId", remote_root}, {"bytes", kMaxUploadBytes + 1}, {"title", "Huge"}}}});
  const Json refused = b.pass();
  ASSERT_EQ(refused["failures"].size(), 1u) << refused.dump();
  EXPECT_EQ(refused["failures"][0]["reason"], "Files uploaded to Memory can be at most 32 MiB for now.");
  EXPECT_FALSE(refused["ok"].get<bool>());
  // Neither a record nor a pairing may remain. A record without its file would look complete, and
  // a pairing would make later passes skip the file as already brought.
  EXPECT_TRUE(titled(b, "Huge").empty());
  EXPECT_TRUE(load_sync_map(*b.store).value().empty());
}

TEST_F(TwoProfiles, ABrokenDownloadIsRetriedWithoutDuplicates) {
  const std::string small = std::string(3000, 'z');
  const Json stored = store_uploaded_file(*a.store, small, "notes.txt", "text/plain", std::nullopt).value();
  a.create(Json{{"type", "file"}, {"title", "Notes file"}, {"blobId", stored["id"]}});
  a.pass();
  // Only one download is dropped, so the next pass can succeed without any change to the
  // workspace.
  workspace.control(Json{{"dropDownloads", 1}});
  const Json broken = b.pass();
  // Searches the failures for this file by title and by how the reason begins, because the part in
  // brackets depends on how the connection broke.
  bool reported = false;
  for (const Json& failure : broken["failures"]) {
    reported |= failure["title"] == "Notes file" &&
                failure["reason"].get<std::string>().starts_with("The file could not be downloaded (");
  }
  EXPECT_TRUE(reported) << broken.dump();
  EXPECT_TRUE(titled(b, "Notes file").empty());
  b.pass();
  // One copy after two attempts shows that the failed one left nothing behind for the second to
  // repeat.
  const WorkspaceRecord copy = only(b, "Notes file");
  ASSERT_TRUE(copy.blob);
  EXPECT_EQ(get_blob(*b.store, (*copy.blob)["id"].get<std::string>()).value().bytes, small);
}

TEST_F(TwoProfiles, APassKilledMidwayLeavesBothSidesConsistent) {
  for (const char* title : {"One", "Two"}) a.create(Json{{"type", "note"}, {"title", title}});
  const Json stored = store_uploaded_file(*a.store, std::string(2000, 'k'), "k.bin", "", std::nullopt).value();
  a.create(Json{{"type", "file"}, {"title", "Kept"}, {"blobId", stored["id"]}});
  a.pass();
  // Set after A's pass, so the stall catches B while it fetches the file of "Kept". The notes may
  // or may not have been brought by then, and the test holds in both cases.
  workspace.control(Json{{"stallDownloads", 1}});
  pass_killed_midway(b, workspace);

  const Json resumed = b.pass();
  EXPECT_TRUE(resumed["ok"].get<bool>()) << resumed.dump();
  for (const char* title : {"One", "Two", "Kept"}) {
    // Called for its check alone: a record brought before the kill and again after it would be
    // found twice.
    only(b, title);
    EXPECT_EQ(workspace_count(workspace, title), 1u) << title;
  }
  // One pairing for each of the two notes and the file, whichever pass brought them.
  EXPECT_EQ(load_sync_map(*b.store).value().size(), 3u);
  const Json again = b.pass();
  EXPECT_EQ(again["createdHere"], 0);
  EXPECT_EQ(again["createdInWorkspace"], 0);
}

TEST_F(TwoProfiles, ACreationStoppedBeforeItsAnswerIsPairedNotRepeated) {
  const std::string folder = a.create(Json{{"type", "folder"}, {"title", "Box"}});
  a.create(Json{{"type", "note"}, {"title", "Inside"}, {"parentId", folder}});
  a.create(Json{{"type", "note"}, {"title", "Beside"}});
  workspace.control(Json{{"stallCreations", 1}});  // the first creation is kept, its answer held back
  pass_killed_midway(a, workspace);
  // Box and Beside both sit at the top, so either may be sent first. Inside cannot be, as its
  // folder has to exist in the workspace before it.
  EXPECT_EQ(workspace_count(workspace, "Box") + workspace_count(workspace, "Beside"), 1u);

  const Json resumed = a.pass();
  EXPECT_TRUE(resumed["ok"].get<bool>()) << resumed.dump();
  // Two, not three: the record whose answer was lost is found in the workspace and paired, and
  // only the other two are created.
  EXPECT_EQ(resumed["createdInWorkspace"], 2);
  for (const char* title : {"Box", "Inside", "Beside"}) EXPECT_EQ(workspace_count(workspace, title), 1u) << title;
  const SyncMap map = load_sync_map(*a.store).value();
  EXPECT_EQ(map.size(), 3u);
  for (const auto& [local_id, entry] : map) EXPECT_FALSE(is_pending_creation(entry));
  // B gets three records, so the stopped creation was neither lost nor doubled for the other
  // computer.
  EXPECT_EQ(b.pass()["createdHere"], 3);
  EXPECT_EQ(a.pass()["pushed"], 0);
}

// Connecting again after a disconnect, to the same workspace folder: what
// both sides already hold is paired with its copy, not copied a second time,
// and a record edited here meanwhile is kept beside the workspace's older
// one, both texts on both sides, since nothing tells it from a namesake.
TEST(Reconnecting, PairsWhatBothSidesHoldInsteadOfCopyingIt) {
  FakeWorkspace workspace;
  Profile a{workspace};
  ASSERT_TRUE(connect_memory_sync(a.sync, Json{{"remote", {{"create", "Shared"}}}}));
  // Waits for the pass started by the latest connect and gives its result. It is used after the
  // first connect and again after the second.
  const auto settled = [&] {
    EXPECT_TRUE(elvast::testing::eventually([&] { return !a.sync->running.load(); }));
    return memory_sync_status(*a.sync).value()["lastResult"];
  };
  settled();
  const std::string folder = a.create(Json{{"type", "folder"}, {"title", "Projects"}});
  const std::string plan = a.create(Json{{"type", "page"}, {"title", "Plan"}, {"parentId", folder}, {"tags", {"q1"}}});
  // Two blocks alike: each keeps one partner.
  for (const char* body : {"Same step", "Same step", "Other step"}) {
    a.create(Json{{"type", "paragraph"}, {"body", body}, {"parentId", plan}});
  }
  a.create(Json{{"type", "note"}, {"title", "Draft"}, {"body", "v1"}});
  const Json stored = store_uploaded_file(*a.store, std::string(1500, 'c'), "c.bin", "", std::nullopt).value();
  a.create(Json{{"type", "file"}, {"title", "Data"}, {"parentId", folder}, {"blobId", stored["id"]}});
  // A folder, a page, three paragraphs, a note and a file.
  EXPECT_EQ(a.pass()["createdInWorkspace"], 7);
  const std::string remote_root = load_sync_link(*a.store).value()->remote_root;

  ASSERT_TRUE(disconnect_memory_sync(*a.sync));
  // Edited while no link exists, so at the next connect this text differs from the workspace's v1
  // and the two cannot be paired as copies.
  ASSERT_TRUE(update_record(*a.store, only(a, "Draft").id, Json{{"body", "edited while apart"}},
                            only(a, "Draft").revision, Actor{}));
  ASSERT_TRUE(connect_memory_sync(a.sync, Json{{"remote", {{"existing", remote_root}}}}));
  const Json first = settled();
  // Only the two Draft texts cross over, one in each direction. The other six records find their
  // copies and are paired.
  EXPECT_EQ(first["createdHere"], 1) << first.dump();
  EXPECT_EQ(first["createdInWorkspace"], 1) << first.dump();
  EXPECT_EQ(first["conflicts"], 0) << first.dump();
  EXPECT_TRUE(first["ok"].get<bool>()) << first.dump();
  for (const char* title : {"Projects", "Plan", "Data"}) {
    only(a, title);
    EXPECT_EQ(workspace_count(workspace, title), 1u) << title;
  }
  EXPECT_EQ(bodies_titled(a, "Draft"), (std::vector<std::string>{"edited while apart", "v1"}));
  EXPECT_EQ(workspace_count(workspace, "Draft"), 2u);
  const auto paragraphs_here = std::ranges::count_if(read_local_records(*a.store, std::nullopt).value(),
                                                     [](const auto& entry) { return entry.second.type == "paragraph"; });
  const Json held = workspace.state()["records"];
  const auto paragraphs_there =
      std::ranges::count_if(held, [](const Json& record) { return record["type"] == "paragraph"; });
  // The two equal blocks each took a different partner. Had both claimed the same one, a block
  // would have been left over and copied again.
  EXPECT_EQ(paragraphs_here, 3);
  EXPECT_EQ(paragraphs_there, 3);
  // Six records paired with their copies, and two Drafts that each got a new copy on the other
  // side.
  EXPECT_EQ(load_sync_map(*a.store).value().size(), 8u);

  const Json after = a.pass();
  for (const char* count : {"pushed", "pulled", "createdHere", "createdInWorkspace", "conflicts"}) {
    EXPECT_EQ(after[count], 0) << count;
  }
}

// Links `computer` to a new workspace folder and waits out its first pass.
void connect_to_new_folder(Profile& computer) {
  ASSERT_TRUE(connect_memory_sync(computer.sync, Json{{"remote", {{"create", "Shared"}}}}));
  EXPECT_TRUE(elvast::testing::eventually([&] { return !computer.sync->running.load(); }));
}

// Links `joining` to the folder `linked` syncs with and gives its status
// once its first pass ended.
Json join_folder_of(const Profile& linked, Profile& joining) {
  const std::string remote_root = load_sync_link(*linked.store).value()->remote_root;
  // EXPECT rather than ASSERT, because the fatal checks of gtest work only in functions returning
  // void and this one returns the status.
  EXPECT_TRUE(connect_memory_sync(joining.sync, Json{{"remote", {{"existing", remote_root}}}}));
  EXPECT_TRUE(elvast::testing::eventually([&] { return !joining.sync->running.load(); }));
  return memory_sync_status(*joining.sync).value();
}

// Records that only share a title, where more than one could be the other's
// partner, are each kept on both sides: none is put to the person as a choice.
TEST(Reconnecting, LeavesUnclearPartnersAsCopies) {
  FakeWorkspace workspace;
  Profile a{workspace};
  Profile b{workspace};
  connect_to_new_folder(a);
  a.create(Json{{"type", "note"}, {"title", "Todo"}, {"body", "from A"}});
  a.pass();
  for (const char* body : {"first of B", "second of B"}) b.create(Json{{"type", "note"}, {"title", "Todo"}, {"body", body}});
  const Json first = join_folder_of(a, b);
  EXPECT_EQ(first["lastResult"]["conflicts"], 0) << first.dump();
  EXPECT_EQ(first["lastResult"]["createdHere"], 1) << first.dump();
  EXPECT_EQ(first["lastResult"]["createdInWorkspace"], 2) << first.dump();
  // One from A and two of B's own, the same three on both sides.
  EXPECT_EQ(titled(b, "Todo").size(), 3u);
  EXPECT_EQ(workspace_count(workspace, "Todo"), 3u);
}

// A second computer joining the folder has its own records, some under the
// titles every new record starts with: one that differs from its namesake
// there is another record, not the same one changed, since settling the two
// as one would write either text over the other.
TEST(Reconnecting, KeepsANamesakeThatDiffersBesideIt) {
  FakeWorkspace workspace;
  Profile a{workspace};
  Profile b{workspace};
  connect_to_new_folder(a);
  a.create(Json{{"type", "note"}, {"title", "Untitled note"}, {"body", "Shopping: milk"}});
  EXPECT_EQ(a.pass()["createdInWorkspace"], 1);
  b.create(Json{{"type", "note"}, {"title", "Untitled note"}, {"body", "Recipe: bread"}});
  const Json first = join_folder_of(a, b);
  // This is the status's list of open conflicts, not the count in lastResult, so it shows that
  // nothing is waiting for the person.
  EXPECT_EQ(first["conflicts"], Json::array()) << first.dump();
  EXPECT_EQ(first["lastResult"]["createdHere"], 1) << first.dump();
  EXPECT_EQ(first["lastResult"]["createdInWorkspace"], 1) << first.dump();
  // B's note reached the workspace when B joined, but A holds it only after a pass of its own.
  a.pass();
  for (const Profile* profile : {&a, &b}) {
    EXPECT_EQ(bodies_titled(*profile, "Untitled note"), (std::vector<std::string>{"Recipe: bread", "Shopping: milk"}));
  }
}

TEST_F(TwoProfiles, AnExpiredSessionAsksForSignInAndStopsThePass) {
  a.create(Json{{"type", "note"}, {"title", "Waiting"}});
  workspace.control(Json{{"sessionStatus", 401}});
  // Starting succeeds even though the session has expired. The refusal comes from the pass in the
  // background and is read from its recorded result.
  ASSERT_TRUE(start_memory_sync(a.sync));
  const Json result = settle(a);
  EXPECT_EQ(result["status"], 401);
  EXPECT_EQ(result["error"], "Sign in to your workspace in an Elvast tab first.");
  EXPECT_FALSE(result["ok"].get<bool>());
  const Json status = memory_sync_status(*a.sync).value();
  EXPECT_FALSE(status["running"].get<bool>());
  // The pass ended early, and no progress text may stay behind as if it were still working.
  EXPECT_TRUE(status["progress"].is_null());
  // The listing gives the same 401 as a value, so value() does not throw, and the answer holds the
  // sign-in request alone with no folders.
  const Json preview = list_workspace_folders(*a.sync).value();
  EXPECT_EQ(preview, Json({{"needsSignIn", true}, {"reason", "Sign in to your workspace in an Elvast tab first."}}));
  // The session is checked before records are read or sent, so the waiting note has not left this
  // computer.
  EXPECT_EQ(workspace_count(workspace, "Waiting"), 0u);
}

}  // namespace
}  // namespace elvast::memory
