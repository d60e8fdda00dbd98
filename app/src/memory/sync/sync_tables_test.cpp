/*
 * Drives the sync tables through their public functions, then checks the helpers that read, order
 * and address workspace records. The table tests use the fixture's store and follow one path:
 * write through one function, read back through another, and compare what survived. A refused
 * write shows up as a 500, while a duplicate conflict succeeds and shows up only in the number of
 * open rows. The remaining tests build their input from literals and need no store.
 */
#include "memory/sync/sync_tables.h"

#include "memory/records/memory_test_fixture.h"
#include "memory/sync/workspace_client.h"

namespace elvast::memory {
namespace {

class SyncTables : public MemoryTest {};

const Json kSession = {{"id", "acct"}, {"email", "a@example.test"}, {"workspace", {{"name", "Team"}}}};

TEST_F(SyncTables, AFreshStoreHasNoLinkNoPairingsAndNoConflicts) {
  EXPECT_FALSE(load_sync_link(*store_).value());
  EXPECT_TRUE(load_sync_map(*store_).value().empty());
  EXPECT_TRUE(load_open_conflicts(*store_).value().empty());
}

TEST_F(SyncTables, OneLinkOnlyAndItsResultReadsBack) {
  ASSERT_TRUE(insert_sync_link(*store_, "https://site", kSession, std::nullopt, "root", "Shared"));
  const auto second = insert_sync_link(*store_, "https://other", Json(nullptr), "x", "other", "Other");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().status, 500);
  // The refused second insert carried a null session and other roots, so reading back the first
  // call's values shows that it left the existing link untouched.
  const SyncLink link = load_sync_link(*store_).value().value();
  EXPECT_EQ(link.account_id, "acct");
  EXPECT_EQ(link.email, "a@example.test");
  EXPECT_EQ(link.workspace, "Team");
  EXPECT_EQ(link.remote_root_title, "Shared");
  EXPECT_FALSE(link.last_result);
  ASSERT_TRUE(record_sync_result(*store_, Json::object()));
  EXPECT_EQ(load_sync_link(*store_).value()->last_result, Json::object());
  // Sets the column directly to reach a state the calls above do not produce: empty text must read
  // back as no result, not as a parse error.
  exec("UPDATE sync_link SET last_result=''");
  EXPECT_FALSE(load_sync_link(*store_).value()->last_result);
  ASSERT_TRUE(clear_sync_tables(*store_));
  EXPECT_FALSE(load_sync_link(*store_).value());
}

TEST_F(SyncTables, OneOpenConflictPerLocalRecordNullMatchingNull) {
  const NewSyncConflict first{"local-1", "remote-1", "both-changed", "Plan", Json{{"body", "mine"}}, Json{{"body", "theirs"}}};
  ASSERT_TRUE(record_sync_conflict(*store_, first));
  // Shares only the local id with the first conflict. The call still succeeds but adds no row,
  // because the local id alone decides, whatever the kind, remote id or title.
  ASSERT_TRUE(record_sync_conflict(*store_, NewSyncConflict{"local-1", "r", "remote-deleted", "Other", std::nullopt, std::nullopt}));
  ASSERT_TRUE(record_sync_conflict(*store_, NewSyncConflict{std::nullopt, "r2", "local-deleted", "A", std::nullopt, Json::object()}));
  // Neither this conflict nor the one before has a local id, and two missing ids count as equal,
  // so four successful calls leave two open rows.
  ASSERT_TRUE(record_sync_conflict(*store_, NewSyncConflict{std::nullopt, "r3", "local-deleted", "B", std::nullopt, Json::object()}));
  const Json open = load_open_conflicts(*store_).value();
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0]["kind"], "both-changed");
  EXPECT_EQ(open[0]["local"], Json({{"body", "mine"}}));
  EXPECT_TRUE(open[1]["localId"].is_null());
  EXPECT_TRUE(open[1]["local"].is_null());

  const std::string id = open[0]["id"].get<std::string>();
  // The remote state comes back as stored text rather than parsed JSON, so the comparison is with
  // the compact form, without spaces.
  EXPECT_EQ(find_open_conflict(*store_, id).value()->remote_state, "{\"body\":\"theirs\"}");
  ASSERT_TRUE(mark_conflict_resolved(*store_, id));
  EXPECT_FALSE(find_open_conflict(*store_, id).value());
  ASSERT_TRUE(record_sync_conflict(*store_, first));  // a new one may open once it is settled
  // The settled row no longer blocks its local id. The two open rows are the one without a local
  // id and the one just recorded.
  EXPECT_EQ(load_open_conflicts(*store_).value().size(), 2u);
}

TEST_F(SyncTables, APairingIsReplacedWholeAndARemoteIdPairsOnce) {
  ASSERT_TRUE(save_sync_mapping(*store_, "l1", "r1", "a", "b"));
  ASSERT_TRUE(save_sync_mapping(*store_, "l1", "r2", "c", "d"));
  // r2 already belongs to l1, so pairing it with l2 fails. The single entry found below shows that
  // the failed write left nothing behind.
  EXPECT_EQ(save_sync_mapping(*store_, "l2", "r2", "e", "f").error().status, 500);
  const SyncMap map = load_sync_map(*store_).value();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("l1").remote_id, "r2");
  EXPECT_EQ(map.at("l1").local_revision, "c");
}

TEST_F(SyncTables, LocalRecordsUnderARootStartAtDepthZero) {
  const std::string root = create_id(Json{{"type", "folder"}, {"title", "Root"}});
  const std::string child = page("Child", root);
  const std::string grandchild = page("Grandchild", child);
  page("Elsewhere");
  const WorkspaceRecords under_root = read_local_records(*store_, root).value();
  // Child and Grandchild are the two: the root itself is left out, as is the page outside it.
  ASSERT_EQ(under_root.size(), 2u);
  EXPECT_FALSE(under_root.at(child).parent_id);
  EXPECT_EQ(under_root.at(child).depth, 0u);
  EXPECT_EQ(under_root.at(grandchild).parent_id, child);
  EXPECT_EQ(under_root.at(grandchild).depth, 1u);
  EXPECT_EQ(read_local_records(*store_, std::nullopt).value().at(root).depth, 0u);
}

TEST(WorkspaceRecordReading, TakesOnlyTheExpectedTypes) {
  // Members of the wrong type fall back instead of failing: the numeric type becomes "note", the
  // numeric revision an empty string, and the null data an empty object. Parent and depth come
  // from the arguments, not from the JSON.
  const WorkspaceRecord odd = read_workspace_record(
      Json{{"id", "a"}, {"type", 3}, {"revision", 3}, {"data", nullptr}, {"tags", Json::object()}, {"blob", nullptr}},
      "p", 2);
  EXPECT_EQ(odd.id, "a");
  EXPECT_EQ(odd.type, "note");
  EXPECT_EQ(odd.revision, "");
  EXPECT_EQ(odd.data, Json::object());
  EXPECT_EQ(odd.tags, Json::array());
  EXPECT_FALSE(odd.blob);
  EXPECT_EQ(odd.parent_id, "p");
  EXPECT_EQ(read_workspace_record(Json::array(), std::nullopt, 0).type, "note");

  WorkspaceRecords siblings;
  for (const char* position : {"a", "b", "c"}) {
    siblings[position] = read_workspace_record(Json{{"id", position}, {"position", position}}, std::nullopt, 0);
  }
  // The preceding sibling is the one with the nearest lower position, so "c" gives "b", not "a";
  // the lowest has none.
  EXPECT_EQ(preceding_sibling_id(siblings.at("c"), siblings), "b");
  EXPECT_FALSE(preceding_sibling_id(siblings.at("a"), siblings));
}

TEST(WorkspaceRecordOrder, DepthThenPositionBytes) {
  std::vector<WorkspaceRecord> records;
  // Depth outranks position, so the empty position at depth 1 still comes last. Within depth 0
  // bytes decide: "B" (0x42) precedes "a" (0x61), and "a" precedes its extension "a0".
  for (auto [depth, position] : std::vector<std::pair<std::uint64_t, std::string>>{
           {1, ""}, {0, "b"}, {0, "a0"}, {0, "a"}, {0, "B"}, {0, ""}}) {
    WorkspaceRecord record;
    record.position = position;
    record.depth = depth;
    records.push_back(std::move(record));
  }
  std::stable_sort(records.begin(), records.end(), syncs_before);
  std::vector<std::string> order;
  for (const auto& r : records) order.push_back(std::to_string(r.depth) + ":" + r.position);
  EXPECT_EQ(order, (std::vector<std::string>{"0:", "0:B", "0:a", "0:a0", "0:b", "1:"}));
}

TEST(WorkspaceQueryValues, KeepOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode_query_value("My file (1).pdf"), "My%20file%20%281%29.pdf");
  EXPECT_EQ(percent_encode_query_value("application/pdf"), "application%2Fpdf");
  // Encoding works on UTF-8 bytes, so the one accented letter yields two escapes.
  EXPECT_EQ(percent_encode_query_value("é+~"), "%C3%A9%2B~");
  EXPECT_EQ(percent_encode_query_value(""), "");
}

}  // namespace
}  // namespace elvast::memory
