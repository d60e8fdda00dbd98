/*
 * Answers the sidebar index, the new-tab feed and the address-field search, each through a run_
 * function that refuses unless the app has its local workspace. Index and feed calls also need an
 * open memory store and then pick a helper by the action's exact text; search goes on without one.
 * The helpers read the stores as JSON and pass on a store's error message as their own, except for
 * local hits, feed templates and the curator, which fall back to an empty, built-in or null value.
 * Creating a chat or page also sends the webviews a workspace-changed event.
 */
#include "browser/workspace_commands.h"

#include "agents/documents/builtin_agents.h"
#include "agents/store/agents_store.h"
#include "browser/browser_views.h"
#include "browser/tab_website.h"
#include "chat/http/conversation_list.h"
#include "chat/store/requests/conversation_requests.h"
#include "chat/store/service/chat_service.h"
#include "config/shell_files.h"
#include "core/text.h"
#include "core/uuid.h"
#include "feed/feed.h"
#include "memory/records/record_create.h"
#include "memory/search/record_query.h"
#include "memory/search/record_search.h"
#include "memory/store/actor.h"
#include "memory/store/memory_services.h"
#include "packages/package_list.h"
#include "packages/package_registry.h"

namespace elvast::browser {
namespace {

constexpr std::string_view kNoMemory = "Memory on this computer is not available in this window.";
constexpr std::string_view kBetaOnly = "The browser chrome is Beta only.";
// Counted in characters by first_characters, not in bytes: 200 characters of four bytes each still
// pass whole, as 800 bytes.
constexpr std::size_t kMostQueryCharacters = 200;
constexpr std::int64_t kMostLocalHits = 8;
// The conversation list answers in pages of 50 over at most 1000 rows; the
// sidebar reads them all.
constexpr std::size_t kMostIndexedChats = 1000;

// The contains test has to come first, because indexing a const Json with a key it lacks is
// undefined in nlohmann::json. A missing key and a non-object both give null, so calls can be
// nested without checks between them.
Json member(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) ? object[key] : Json(nullptr);
}

// A key the source lacks is still set, as null, so each row reaches the webview in the same shape.
Json copy_keys(const Json& object, std::initializer_list<const char*> keys) {
  Json copied = Json::object();
  for (const char* key : keys) copied[key] = member(object, key);
  return copied;
}

// The store the workspace lists and searches, checked before any action.
std::shared_ptr<memory::MemoryStore> memory_store(App& app) {
  return app.local_memory ? app.local_memory->store : nullptr;
}

// The profile's agents that are not archived.
std::expected<Json, std::string> index_agents(const App& app) {
  Json agents = Json::array();
  // No agents store means an empty list rather than an error, so the index can still show pages
  // and chats.
  if (!app.agents_store) return agents;
  auto listed = agents::list_agents(*app.agents_store);
  if (!listed) return std::unexpected(listed.error().message);
  const Json all = member(*listed, "agents");
  if (!all.is_array()) return agents;
  for (const auto& agent : all) {
    // An agent without a status compares null with "archived" and is kept.
    if (member(agent, "status") == "archived") continue;
    agents.push_back(copy_keys(agent, {"id", "name", "main", "starter"}));
  }
  return agents;
}

// The person's conversations that are not read-only, in the list's order
// (pinned first, then most recently changed), with their unread counts and
// activity as the chat service gives them.
std::expected<Json, std::string> index_chats(const App& app) {
  Json chats = Json::array();
  if (!app.chat) return chats;
  std::optional<std::string> after;
  // Follows the cursor until a page comes without one: with 52 chats the first pass adds 50 and
  // the second 2. The size test runs between pages and counts kept chats, so read-only rows do not
  // use up the limit.
  do {
    auto listed = chat::list_conversations(*app.chat, after, "", std::nullopt);
    if (!listed) return std::unexpected(listed.error().message);
    const Json page = member(*listed, "conversations");
    if (!page.is_array()) break;
    for (const auto& conversation : page) {
      if (member(conversation, "readOnly") == true) continue;
      chats.push_back(copy_keys(conversation, {"id", "title", "agentId", "updatedAt", "pinned", "preview", "unread", "activity"}));
    }
    const Json cursor = member(*listed, "nextCursor");
    after = cursor.is_string() ? std::optional(cursor.get<std::string>()) : std::nullopt;
  } while (after && chats.size() < kMostIndexedChats);
  return chats;
}

CommandAnswer start_chat(AppHandle& handle, App& app, const WorkspaceIndexArgs& args) {
  if (!app.chat) return command_refusal("Chats are not available in this window.");
  // Trimming only decides whether a title was given. A title of spaces becomes "New conversation",
  // while " Plan " is passed on with its spaces.
  const std::string title = args.title && !trim_unicode(*args.title).empty() ? *args.title : "New conversation";
  Json request{{"id", new_uuid_string()}, {"title", title}};
  if (args.agent_id && !args.agent_id->empty()) request["agentId"] = *args.agent_id;
  auto created = chat::create_conversation(*app.chat, request);
  if (!created) return std::unexpected(created.error().message);
  // Sent only after the create succeeded, so no webview is told of a chat that does not exist.
  emit_to_all_webviews(handle.shell(), "workspace-changed", Json{{"kind", "chat"}});
  return Json{{"id", member(*created, "id")}};
}

// Reads pages, then chats, then agents. An error from one of them fails the whole answer, so the
// sidebar does not get a partial index that looks complete.
CommandAnswer list_index(const App& app, memory::MemoryStore& store) {
  memory::RecordQuery query;
  query.scope = "all";
  query.types = {"folder", "page", "note", "prompt", "instruction", "conversation"};
  query.sort = "title";
  query.dir = "asc";
  query.limit = 200;
  auto listed = memory::list_records(store, query);
  if (!listed) return std::unexpected(listed.error().message);
  Json pages = Json::array();
  const Json records = member(*listed, "records");
  if (records.is_array()) {
    for (const auto& record : records) pages.push_back(copy_keys(record, {"id", "type", "title", "parentId", "updatedAt"}));
  }
  auto chats = index_chats(app);
  if (!chats) return std::unexpected(chats.error());
  auto agents = index_agents(app);
  if (!agents) return std::unexpected(agents.error());
  return Json{{"pages", pages}, {"chats", *chats}, {"agents", *agents}};
}

// The page is created with one empty paragraph, so that focus in the answer has a block to name.
CommandAnswer create_page(AppHandle& handle, memory::MemoryStore& store, const std::optional<std::string>& parent) {
  Json page{{"type", "page"}, {"title", "Untitled"}, {"children", Json::array({{{"type", "paragraph"}, {"body", ""}}})}};
  if (parent && !parent->empty()) page["parentId"] = *parent;
  auto created = memory::create_record(store, page, memory::Actor{"person", std::nullopt, std::nullopt});
  if (!created) return std::unexpected(created.error().message);
  emit_to_all_webviews(handle.shell(), "workspace-changed", Json{{"kind", "memory"}});
  const Json children = member(*created, "children");
  // Taken from the record the store returned, since the child was sent without an id; null when no
  // children come back.
  const Json focus = children.is_array() && !children.empty() ? member(children.front(), "id") : Json(nullptr);
  return Json{{"id", member(*created, "id")}, {"focus", focus}};
}

Json bundled_feed_templates() {
  const auto& table = shell_file_table();
  if (const auto* file = table.find("/feed-templates.json")) {
    if (auto text = table.contents(*file)) {
      // With exceptions turned off, bad JSON comes back as a discarded value and falls through to
      // the empty set below.
      Json templates = Json::parse(*text, nullptr, false);
      if (!templates.is_discarded()) return templates;
    }
  }
  return Json{{"version", "bundled"}, {"templates", Json::object()}};
}

// The templates the new tab renders entries with: a feed-templates package's
// own set when one of its installed versions is active, else the built-in one.
Json feed_templates() {
  const auto registry = packages::published_package_registry();
  if (!registry) return bundled_feed_templates();
  auto installed = packages::read_active_package_json(*registry, "feed-templates", "templates.json");
  return installed ? *std::move(installed) : bundled_feed_templates();
}

// Who fills the feed, and whether it may write to Memory at all; none when
// the profile's main agent cannot be had.
Json feed_curator(const App& app) {
  if (!app.agents_store) return nullptr;
  auto main = agents::ensure_main_agent(*app.agents_store);
  if (!main) return nullptr;
  // A missing personality or access gives null at each step, so writes ends up false, as it does
  // for a level of "read".
  const Json access = member(member(*main, "personality"), "access");
  return Json{{"id", member(*main, "id")}, {"name", member(*main, "name")}, {"writes", member(access, "memory") == "write"}};
}

CommandAnswer list_workspace_feed(const App& app, memory::MemoryStore& store) {
  auto listed = feed::list_feed(store, false);
  if (!listed) return std::unexpected(listed.error().message);
  Json answer = *std::move(listed);
  answer["curator"] = feed_curator(app);
  answer["templates"] = feed_templates();
  return answer;
}

// A missing store or a failed search gives no hits instead of an error, so the hosted results can
// still be shown.
Json local_hits(memory::MemoryStore* store, const std::string& query) {
  Json hits = Json::array();
  if (!store) return hits;
  auto found = memory::search_records(*store, query, "", "", kMostLocalHits);
  if (!found) return hits;
  const Json results = member(*found, "results");
  if (!results.is_array()) return hits;
  for (const auto& hit : results) {
    const Json root = member(hit, "root");
    // A hit with a root is listed under the root's id, type and title, while the snippet stays the
    // hit's own. Both operands are const lvalues of one type, so the reference binds without a
    // copy.
    const Json& source = root.is_object() ? root : hit;
    Json item = copy_keys(source, {"id", "type", "title"});
    item["snippet"] = member(hit, "snippet");
    hits.push_back(std::move(item));
  }
  return hits;
}

}  // namespace

// Cuts between UTF-8 characters: after each first byte the inner loop takes in the bytes of the
// form 10xxxxxx that follow. "aé" is the bytes 61 C3 A9, so a count of 1 ends at 1 and a count of
// 2 at 3. Shorter text comes back whole.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

CommandAnswer run_workspace_index(AppHandle& handle, const WorkspaceIndexArgs& args) {
  auto app = handle.app();
  if (!app || !app->local_workspace) return command_refusal(kBetaOnly);
  // The local shared pointer keeps the store alive while the helpers work on a plain reference to
  // it.
  auto store = memory_store(*app);
  // Checked before the action, so startChat is refused without Memory too, although start_chat
  // does not use the store.
  if (!store) return command_refusal(kNoMemory);
  if (args.action == "list") return list_index(*app, *store);
  if (args.action == "createPage") return create_page(handle, *store, args.parent_id);
  if (args.action == "startChat") return start_chat(handle, *app, args);
  return command_refusal("Unknown index action.");
}

CommandAnswer run_workspace_feed(AppHandle& handle, const WorkspaceFeedArgs& args) {
  auto app = handle.app();
  if (!app || !app->local_workspace) return command_refusal(kBetaOnly);
  auto store = memory_store(*app);
  if (!store) return command_refusal(kNoMemory);
  if (args.action == "list") return list_workspace_feed(*app, *store);
  if (args.action == "dismiss") {
    if (!args.id) return command_refusal("Which entry?");
    auto dismissed = feed::set_feed_entry_state(*store, *args.id, "dismissed");
    if (!dismissed) return std::unexpected(dismissed.error().message);
    return *std::move(dismissed);
  }
  return command_refusal("Unknown feed action.");
}

CommandAnswer run_workspace_search(AppHandle& handle, const WorkspaceSearchArgs& args) {
  auto app = handle.app();
  if (!app || !app->local_workspace) return command_refusal(kBetaOnly);
  const std::string query = first_characters(args.q, kMostQueryCharacters);
  // Blank text is answered before a store or tab is asked. Trimming serves this test alone; the
  // search gets the query with its spaces.
  if (trim_unicode(query).empty()) return Json{{"results", Json::array()}};
  auto store = memory_store(*app);
  // The store may be null here: unlike the index and the feed, search does not refuse but leaves
  // the local hits empty.
  Json local = local_hits(store.get(), query);
  // Hits from the hosted workspace need its page open in a main-site tab.
  Json reply{{"results", Json::array()}, {"reason", "Open your workspace to search Memory."}};
  if (auto tab = first_hosted_tab_webview(handle); tab && app->website) {
    reply = search_answer(ask_through_tab(handle.shell(), *app->website, *tab, "search", query));
  }
  // Added last because a tab's answer replaces the whole reply and would drop a key set earlier.
  reply["local"] = std::move(local);
  return reply;
}

}  // namespace elvast::browser
