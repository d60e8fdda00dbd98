// The sidebar's index and the new tab's feed over a profile's real Memory,
// chat and agents stores, as start-up opens them.
#include "browser/workspace_commands.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "agents/documents/builtin_agents.h"
#include "agents/store/agents_store.h"
#include "chat/agents_adapter/chat_agents_adapter.h"
#include "chat/store/service/chat_service.h"
#include "feed/feed.h"
#include "memory/records/memory_test_fixture.h"
#include "memory/store/memory_services.h"
#include "shell/fake_shell.h"

namespace elvast::browser {
namespace {

// The tests and the handle share one app object, so a test can take a store away between calls and
// the commands see it gone. The shell is declared before the handle because members are built in
// that order and the handle is built from the shell.
class WorkspaceCommandsTest : public memory::MemoryTest {
 protected:
  shell::FakeShell shell;
  AppHandle handle{shell, AppIdentity{"test.elvast.beta", "0.1.0", "Elvast"}};
  std::shared_ptr<App> app = std::make_shared<App>();

  // The order matters: the base set-up comes first because store_ and data_ are used below, the
  // agents store is opened before the chat service that takes an adapter over it, and the app is
  // registered once its parts are in place.
  void SetUp() override {
    MemoryTest::SetUp();
    ASSERT_TRUE(feed::create_feed_table(*store_));
    app->local_workspace = true;
    app->local_memory = std::make_shared<MemoryServices>();
    app->local_memory->store = store_;
    app->agents_store = agents::open_agents_store(store_, "me").value();
    chat::ChatServiceParts parts;
    parts.agents = chat::chat_agents_over(app->agents_store);
    app->chat = chat::open_chat_service(data_.path(), store_, "me", std::move(parts)).value();
    handle.register_app(app);
  }

  // Keys left out of the JSON leave their optional arguments empty; a parent id is not carried
  // over. A refusal fails the test here and returns null.
  Json index(Json arguments) {
    WorkspaceIndexArgs args;
    args.action = arguments.value("action", "");
    if (arguments.contains("agentId")) args.agent_id = arguments["agentId"].get<std::string>();
    if (arguments.contains("title")) args.title = arguments["title"].get<std::string>();
    auto answer = run_workspace_index(handle, args);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a successful answer.
    EXPECT_TRUE(answer) << answer.error();
    return answer ? Json(*answer) : Json(nullptr);
  }

  // Hands back the raw answer, so that refusals can be checked as well. The method does not hide
  // the feed namespace, because a name before :: is looked up without regard to functions.
  CommandAnswer feed(std::string action, std::optional<std::string> id = std::nullopt) {
    WorkspaceFeedArgs args;
    args.action = std::move(action);
    args.id = std::move(id);
    return run_workspace_feed(handle, args);
  }

  // Writes the row directly instead of composing an entry. The values are formatted into the SQL
  // text, so neither may hold a single quote. The account is the "me" that SetUp opens the stores
  // with.
  void feed_entry(std::string_view id, const std::string& record_id) {
    exec(fmt::format("INSERT INTO feed_entries(id,account_id,record_id,template,position,state,revision,created_at,"
                     "updated_at) VALUES('{}','me','{}','decision',1,'active','r0','2026-01-01','2026-01-01')",
                     id, record_id));
  }

  std::string main_agent_id() { return agents::ensure_main_agent(*app->agents_store).value()["id"]; }
};

std::vector<std::string> ids_of(const Json& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item["id"]);
  return ids;
}

TEST_F(WorkspaceCommandsTest, TheIndexListsEveryConversationNewestFirstWithWhatTheSidebarShows) {
  const std::string agent = main_agent_id();
  // More than one page of the chat list: the sidebar still sees them all.
  std::vector<std::string> started;
  // No title is sent, so the default title checked below applies. With pages of 50, the last 2
  // chats need a second page.
  for (int n = 0; n < 52; ++n) started.push_back(index({{"action", "startChat"}, {"agentId", agent}})["id"]);
  const Json listed = index({{"action", "list"}});
  const Json& chats = listed["chats"];
  ASSERT_EQ(chats.size(), 52u);
  std::vector<std::string> listed_ids = ids_of(chats);
  // Sorting both sides leaves order out of this check: equal lists mean that no chat was lost or
  // repeated where the pages meet.
  std::sort(listed_ids.begin(), listed_ids.end());
  std::sort(started.begin(), started.end());
  EXPECT_EQ(listed_ids, started);
  // Most recently changed first, then id descending.
  for (std::size_t n = 1; n < chats.size(); ++n) {
    // Pairs compare by time first and by id when the times are equal, so two chats changed at the
    // same moment must come with falling ids. Strictly greater also rules out the same row twice
    // running.
    const auto before = std::pair(chats[n - 1]["updatedAt"].get<std::string>(), chats[n - 1]["id"].get<std::string>());
    const auto after = std::pair(chats[n]["updatedAt"].get<std::string>(), chats[n]["id"].get<std::string>());
    EXPECT_GT(before, after) << n;
  }
  const Json& first = chats.front();
  for (const char* key : {"id", "title", "agentId", "updatedAt", "pinned", "preview", "unread", "activity"}) {
    EXPECT_TRUE(first.contains(key)) << key;
  }
  // The flag decides what index_chats skips but is not among the keys it copies.
  EXPECT_FALSE(first.contains("readOnly"));
  EXPECT_EQ(first["agentId"], agent);
  EXPECT_EQ(first["title"], "New conversation");
  EXPECT_EQ(first["unread"], 0);
  // The agent the sidebar offers is the one the conversations are with.
  EXPECT_EQ(listed["agents"].front()["id"], agent);
}

TEST_F(WorkspaceCommandsTest, TheFeedListsDismissesAndShowsRestoredEntriesWithItsCurator) {
  const std::string record = page("Seed order");
  feed_entry("e1", record);

  auto listed = feed("list");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(ids_of((*listed)["entries"]), std::vector<std::string>{"e1"});
  EXPECT_EQ((*listed)["entries"][0]["record"]["title"], "Seed order");
  EXPECT_EQ((*listed)["templates"]["version"], "bundled");
  // The fallback set is also versioned "bundled" but holds no templates, so this line is the one
  // that shows the template file was really read.
  EXPECT_EQ((*listed)["templates"]["templates"]["decision"]["kicker"], "A decision");
  // The profile's assistant may write to Memory, so it curates.
  EXPECT_EQ((*listed)["curator"], (Json{{"id", main_agent_id()}, {"name", "Tibrel"}, {"writes", true}}));

  // Dismissing twice succeeds both times and leaves the entry out of the feed.
  for (int n = 0; n < 2; ++n) {
    auto dismissed = feed("dismiss", "e1");
    ASSERT_TRUE(dismissed) << dismissed.error();
    EXPECT_EQ((*dismissed)["state"], "dismissed");
  }
  EXPECT_TRUE((*feed("list"))["entries"].empty());
  // Restored from Memory, it is back.
  ASSERT_TRUE(feed::set_feed_entry_state(*store_, "e1", "active"));
  EXPECT_EQ(ids_of((*feed("list"))["entries"]), std::vector<std::string>{"e1"});
}

// The missing id and the miswritten action are caught by the command itself, the unknown entry by
// the feed store. "Dismiss" with a capital shows that action names are matched exactly.
TEST_F(WorkspaceCommandsTest, FeedRefusalsSayWhy) {
  EXPECT_EQ(feed("dismiss").error(), "Which entry?");
  EXPECT_EQ(feed("dismiss", "nobody").error(), "That feed entry is gone.");
  EXPECT_EQ(feed("Dismiss", "e1").error(), "Unknown feed action.");
  // From here on the command refuses before it looks at the action, so even a plain list fails.
  app->local_memory->store = nullptr;
  EXPECT_EQ(feed("list").error(), "Memory on this computer is not available in this window.");
}

TEST_F(WorkspaceCommandsTest, WithoutAgentsTheFeedHasNoCurator) {
  // Only the curator is drawn from this store, so the listing must still succeed.
  app->agents_store = nullptr;
  auto listed = feed("list");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE((*listed)["curator"].is_null());
}

}  // namespace
}  // namespace elvast::browser
