/*
 * Gathers one JSON object describing the machine's agent facilities from the stores it is handed
 * plus fixed tables. server_status reads the chat status, the host grants, the corvana store's
 * root and the package registry, then joins them with the capability table and the skill list
 * built here. No result is kept between calls, so each call reads the stores again.
 */
#include "core/json_member.h"
#include "local_apps/server_status.h"

#include "capabilities/capability_table.h"
#include "chat/store/requests/chat_status.h"
#include "corvana/api/routes/corvana_services.h"
#include "corvana/store/corvana_store.h"
#include "devices/store/device_rows.h"
#include "devices/store/host_grants.h"
#include "packages/package_list.h"
#include "packages/package_registry.h"

namespace elvast {
namespace {

constexpr int kParallelRuns = 2;
constexpr int kHostApiVersion = 1;

// Every entry carries version "1" and the same six keys, so a key needed by one skill alone is
// added by the caller afterwards, as skills() does for feed.curate.
Json skill(std::string_view id, std::string_view name, std::string_view owner, std::vector<std::string_view> tools,
           std::string_view description) {
  Json entry = {{"id", id},       {"name", name},   {"version", "1"},
                {"owner", owner}, {"tools", tools}, {"description", description}};
  return entry;
}

Json skills() {
  Json curate = skill("feed.curate", "Feed management", "Feed",
                      {"memory.search", "memory.create", "memory.append", "memory.link", "feed.list", "feed.compose",
                       "feed.dismiss"},
                      "Review new conversations and Memory changes, save explicit facts and decisions with their "
                      "sources, and compose the feed from the records worth attention.");
  // Set before curate is moved into the array below; the other entries lack the key altogether
  // rather than holding false.
  curate["curatorOnly"] = true;
  return Json::array(
      {skill("memory.organize", "Organize Memory", "Memory",
             {"memory.search", "memory.list", "memory.read", "memory.create", "memory.update", "memory.append",
              "memory.link"},
             "Create a project folder, pages and notes for what the person asks, link decisions to the pages they "
             "affect, and keep the person's own words."),
       skill("memory.views", "Create database view", "Memory",
             {"memory.schema", "memory.schema.save", "memory.views", "memory.views.save"},
             "Declare the properties of a folder used as a database and save a Table or Page view over it, by schema "
             "inspection, view read and revision-checked saves."),
       std::move(curate),
       skill("project.brief", "Project briefing", "Memory",
             {"memory.read", "memory.append", "memory.update", "memory.link"},
             "Keep a project's brief current: read it, add what was decided, and link the conversation it came "
             "from.")});
}

// A grant list that cannot be read shows as none rather than failing the page.
Json grants(const LocalServices& services) {
  // Starts as an empty array, so a missing store, a failed read and a store without grants all
  // give [] and not null.
  Json list = Json::array();
  if (!services.devices_store) return list;
  auto granted = devices::list_host_grants(*services.devices_store);
  if (!granted) return list;
  for (const auto& grant : *granted) list.push_back(devices::host_grant_json(grant));
  return list;
}

}  // namespace

Json server_status(const LocalServices& services) {
  const Json chat = chat::chat_status(*services.chat);
  Json work_folder = nullptr;
  // Stays null unless both the services and their store exist. The path is only composed, not
  // created: a root of /data gives /data/work.
  if (services.corvana && services.corvana->store) work_folder = (services.corvana->store->root() / "work").string();
  // A registry that cannot be had gives null for packages, which keeps it distinct from a registry
  // whose list is empty.
  auto registry = packages::published_package_registry();
  return Json{{"connector", json_member(chat, "connector")},
              {"runner", {{"alive", json_member(json_member(chat, "runner"), "alive")}, {"parallel", kParallelRuns}}},
              {"grants", grants(services)},
              {"workFolder", std::move(work_folder)},
              {"settingSources", ""},
              {"tools", capabilities::capabilities_json()},
              {"packages", registry ? packages::list_packages(*registry) : Json(nullptr)},
              {"skills", skills()},
              {"hostApi", kHostApiVersion}};
}

}  // namespace elvast
