/*
 * Exercises the sync service against a fake workspace and a local profile, both built anew for
 * each test. The tests cover refused and accepted connects, the folder preview, disconnecting and
 * the status tag, comparing JSON answers and errors by value. A successful connect starts a pass
 * on another thread, so the tests poll the `running` flag before they read its result or set the
 * flag by hand.
 */
#include "memory/sync/sync_service.h"

#include <functional>
#include <optional>
#include <utility>

#include "memory/sync/sync_tables.h"
#include "memory/sync/sync_test_fixture.h"

namespace elvast::memory {
namespace {

using testing::FakeWorkspace;
using testing::Profile;

class SyncService : public ::testing::Test {
 protected:
  // Declared before the profile, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the workspace outlives its user.
  FakeWorkspace workspace;
  Profile here{workspace};
};

TEST_F(SyncService, AFreshComputerIsNotConnected) {
  const Json status = memory_sync_status(*here.sync).value();
  // Compares the whole object, so a status key added or dropped fails here. The session account is
  // filled in although there is no link, and sameAccount stays false.
  EXPECT_EQ(status, Json({{"conflicts", Json::array()}, {"connected", false}, {"lastResult", nullptr},
                          {"link", nullptr}, {"origin", workspace.origin()}, {"progress", nullptr},
                          {"running", false}, {"sameAccount", false}, {"sessionAccount", "acct-1"}}));
  EXPECT_EQ(start_memory_sync(here.sync).error(), api_error(409, "This computer is not connected to a workspace."));
}

TEST_F(SyncService, ConnectRefusesWhatItCannotLink) {
  // Three possible local roots: a note, a top-level folder and a nested folder. Just the top-level
  // folder is accepted further down.
  const std::string note = here.create(Json{{"type", "note"}, {"title", "n"}});
  const std::string folder = here.create(Json{{"type", "folder"}, {"title", "Top"}});
  const std::string inner = here.create(Json{{"type", "folder"}, {"title", "Inner"}, {"parentId", folder}});
  struct Case {
    Json body;
    ApiError error;
  };
  const ApiError one_folder = api_error(400, "Connect everything on this computer or one top-level folder.");
  // In order: no remote choice at all, a root that is a note, a root that is nested, a root that
  // is not a string, and a remote folder id that does not exist.
  const Case cases[] = {
      {Json::object(), api_error(400, "Choose a workspace folder, or name a new one.")},
      {Json{{"localRoot", note}, {"remote", {{"create", "X"}}}}, one_folder},
      {Json{{"localRoot", inner}, {"remote", {{"create", "X"}}}}, one_folder},
      {Json{{"localRoot", 5}, {"remote", {{"create", "X"}}}}, one_folder},
      {Json{{"remote", {{"existing", "no-such-id"}}}}, api_error(404, "That workspace folder was not found.")},
  };
  for (const Case& c : cases) {
    auto refused = connect_memory_sync(here.sync, c.body);
    ASSERT_FALSE(refused) << c.body.dump();
    EXPECT_EQ(refused.error(), c.error) << c.body.dump();
  }
  EXPECT_TRUE(workspace.state()["records"].empty()) << "nothing is created before the local root is decided";
  // A refused connect must leave no link row either, since the connect below has to start from an
  // unlinked store.
  EXPECT_FALSE(load_sync_link(*here.store).value());

  auto connected = connect_memory_sync(here.sync, Json{{"localRoot", folder}, {"remote", {{"create", "Mirror"}}}});
  ASSERT_TRUE(connected) << connected.error().message;
  EXPECT_EQ((*connected)["link"]["localRoot"], Json({{"id", folder}, {"title", "Top"}}));
  EXPECT_EQ((*connected)["link"]["remoteRoot"]["title"], "Mirror");
  EXPECT_TRUE((*connected)["sameAccount"].get<bool>());
  EXPECT_EQ(connect_memory_sync(here.sync, Json{{"remote", {{"create", "Again"}}}}).error().status, 409);
  // The worker stores its result before it lowers the flag, so lastResult can be read as soon as
  // this wait succeeds.
  ASSERT_TRUE(elvast::testing::eventually([&] { return !here.sync->running.load(); }));
  const Json status = memory_sync_status(*here.sync).value();
  EXPECT_TRUE(status["lastResult"]["ok"].get<bool>()) << status.dump();
  EXPECT_EQ(status["lastResult"]["createdInWorkspace"], 1);  // Inner only: the note lies outside the folder
}

TEST_F(SyncService, PreviewListsBothSidesAndDisconnectWaitsForThePass) {
  const std::string folder = here.create(Json{{"type", "folder"}, {"title", "Top"}});
  here.create(Json{{"type", "note"}, {"title", "In"}, {"parentId", folder}});
  const Json preview = list_workspace_folders(*here.sync).value();
  EXPECT_EQ(preview["account"], Json({{"email", "person@example.test"}, {"id", "acct-1"}, {"workspace", "Fake workspace"}}));
  // The folder's count leaves out the folder itself: Top holds one record, In, while the total
  // below counts both and gives 2.
  EXPECT_EQ(preview["local"]["folders"], Json::array({Json{{"files", 0}, {"id", folder}, {"records", 1}, {"title", "Top"}}}));
  EXPECT_EQ(preview["local"]["all"], Json({{"files", 0}, {"records", 2}}));
  EXPECT_EQ(preview["remoteFolders"], Json::array());

  // No localRoot is given, so this links everything on the computer rather than one folder.
  ASSERT_TRUE(connect_memory_sync(here.sync, Json{{"remote", {{"create", "Shared"}}}}));
  // The pass has to be over first: its worker ends by storing false, which would undo the true set
  // by hand on the next line.
  ASSERT_TRUE(elvast::testing::eventually([&] { return !here.sync->running.load(); }));
  here.sync->running.store(true);  // as while a pass runs
  EXPECT_EQ(disconnect_memory_sync(*here.sync).error(),
            api_error(409, "Wait for the current sync to finish, then disconnect."));
  EXPECT_TRUE(load_sync_link(*here.store).value());
  here.sync->running.store(false);
  const Json after = disconnect_memory_sync(*here.sync).value();
  EXPECT_FALSE(after["connected"].get<bool>());
  EXPECT_TRUE(load_sync_map(*here.store).value().empty());
}

// The status route answers 304 while this tag stands, so it moves with each
// thing the status shows: the sync tables, a pass running and its step, and
// who is signed in to the workspace.
TEST_F(SyncService, TheStatusTagMovesWithEverythingTheStatusShows) {
  std::optional<std::string> account = std::string(testing::kAccount);
  // The new client asks this lambda for the account, so assigning to the local variable signs the
  // session out or switches it.
  here.sync->client = make_hosted_workspace_client(workspace.transport(), [&] { return account; });
  std::string seen = sync_status_tag(*here.sync).value();
  // The tag has to hold still between changes, or a caller comparing tags would see a change on
  // each request.
  EXPECT_EQ(sync_status_tag(*here.sync).value(), seen) << "nothing changed";
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"a record saved", [&] { here.create(Json{{"type", "note"}, {"title", "n"}}); }},
      {"a pass started", [&] { here.sync->running.store(true); }},
      {"its step", [&] { set_sync_progress(*here.sync, "Reading the workspace…"); }},
      {"signed out", [&] { account.reset(); }},
      {"signed in as another", [&] { account = "acct-2"; }},
  };
  // The changes add up: each tag is compared with the one just before it, so signing out is tested
  // while the flag and the step are still set.
  for (const auto& [change, make] : changes) {
    make();
    const std::string now = sync_status_tag(*here.sync).value();
    EXPECT_NE(now, seen) << change;
    seen = now;
  }
}

}  // namespace
}  // namespace elvast::memory
