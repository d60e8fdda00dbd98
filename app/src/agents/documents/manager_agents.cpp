/*
 * Makes sure that each managed application has a manager agent and that an agent has a profile
 * page in Memory. Both entry points look for what exists and create only what is missing, so they
 * can be called repeatedly. Each does its lookup and creation within one write transaction, which
 * keeps two callers from creating the same thing twice. Managers are found by their starter, pages
 * by the pageId stored in the agent document.
 */
#include "agents/documents/manager_agents.h"

#include <array>

#include <fmt/format.h>

#include "agents/store/agent_activity.h"
#include "agents/documents/agent_documents.h"
#include "agents/documents/builtin_agents.h"
#include "agents/store/stored_document.h"
#include "core/json_member.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/records/record_create.h"
#include "memory/store/memory_record.h"

namespace elvast::agents {

using memory::from_database;

namespace {

struct ManagedApplication {
  std::string_view id;
  std::string_view name;
};

// The id is both the starter that identifies the manager and the id of its responsibility link.
// Changing one would leave the existing manager unfound and create a second. The name is only
// shown: {"compute", "Devices"} gives an agent called "Devices manager".
constexpr std::array<ManagedApplication, 3> kManagedApplications = {{
    {"corvana", "Corvana"},
    {"compute", "Devices"},
    {"server", "Server"},
}};

Json manager_request(const ManagedApplication& application) {
  return {{"name", fmt::format("{} manager", application.name)},
          {"instructions",
           fmt::format("Help the person understand and manage {}. Explain evidence and limitations. Responsibility "
                       "is not permission. Discuss requests normally; work and consultation require an explicit "
                       "person action.",
                       application.name)},
          {"responsibilities", {{{"kind", "application"}, {"id", application.id}, {"name", application.name}}}}};
}

// Looks for a live folder at the top level, ignoring the case of ASCII letters, so the person's
// own "system" is used too. The oldest wins when several match, which keeps the choice stable. A
// folder of that name inside another folder does not count, and a new one is then made. Runs in
// the caller's transaction.
std::expected<std::string, ApiError> system_folder(const AgentsStore& store, DbConnection& connection) {
  auto found = TRY(from_database(query_optional(
      connection,
      "SELECT id FROM memory_records WHERE account_id=? AND type='folder' AND parent_id IS NULL AND deleted_at IS "
      "NULL AND title='System' COLLATE NOCASE ORDER BY created_at LIMIT 1",
      [](const DbRow& row) { return row.text(0); }, store.account_id())));
  if (found) return *found;
  const Json folder = TRY(memory::insert_new_record(*store.memory, connection, {{"type", "folder"}, {"title", "System"}}, {}));
  return text_member(folder, "id");
}

}  // namespace

std::expected<Json, ApiError> ensure_manager_agents(const AgentsStore& store) {
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    Json views = Json::array();
    for (const ManagedApplication& application : kManagedApplications) {
      // Loaded anew in each round, so the list includes managers created in earlier rounds.
      const auto agents = TRY(load_agents(store, c));
      // An archived manager is found as well and its view is returned; it is neither restored nor
      // replaced.
      std::optional<Json> manager = find_starter_agent(agents, application.id);
      if (!manager) manager = TRY(create_agent(store, c, manager_request(application), application.id));
      views.push_back(TRY(agent_json(store, c, *manager)));
    }
    return Json{{"agents", std::move(views)}, {"provisioned", true}};
  });
}

std::expected<Json, ApiError> ensure_agent_page_locked(const AgentsStore& store, std::string_view agent_id) {
  return store.memory->write([&](DbConnection& c) -> std::expected<Json, ApiError> {
    Json agent = TRY(load_agent(store, c, agent_id));
    if (const Json& page_id = json_member(agent, "pageId"); page_id.is_string()) {
      const auto page = TRY(memory::select_record(*store.memory, c, page_id.get_ref<const std::string&>()));
      // A live page is described from its own record and not from the agent: it may have been
      // renamed or moved since, and folderId is null when it stands at the top level. A page that
      // is gone or no longer live falls through to the creation below.
      if (page && page->is_live()) {
        return Json{{"pageId", page_id},
                    {"folderId", page->parent_id ? Json(*page->parent_id) : Json(nullptr)},
                    {"title", page->title},
                    {"revision", page->revision}};
      }
    }
    const std::string folder_id = TRY(system_folder(store, c));
    // The title is the agent's name at this moment. Later calls return the page as it stands and
    // do not bring the title up to date.
    const Json page = TRY(memory::insert_new_record(
        *store.memory, c,
        {{"type", "page"},
         {"title", text_member(agent, "name")},
         {"parentId", folder_id},
         {"props", {{"kind", "agent"}}},
         {"children", {{{"type", "paragraph"}, {"body", ""}}}}},
        {}));
    // The link to the page is the program's own bookkeeping: the agent's
    // revision stays, or settings opened before the profile first showed
    // would be refused as changed elsewhere.
    agent["pageId"] = page.at("id");
    TRY(save_agent(store, c, agent));
    // The revision in this entry is the page's, next to the page's recordId, whereas the entries
    // in agent_edits.cpp carry the agent's revision.
    TRY(record_agent_activity(store, c, agent_id,
                              Json{{"kind", "document.changed"},
                                   {"actor", {{"kind", "person"}}},
                                   {"recordId", page.at("id")},
                                   {"revision", page.at("revision")},
                                   {"status", "profile-page"}}));
    return Json{{"pageId", page.at("id")}, {"folderId", folder_id}, {"title", page.at("title")}, {"revision", page.at("revision")}};
  });
}

}  // namespace elvast::agents
