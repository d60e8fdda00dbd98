/*
 * Keeps one constant table whose rows pair printed text with two checks on a running App. Callers
 * get it as a span, to run the checks themselves, or as aligned text. The checks are captureless
 * lambdas stored as plain function pointers, so a row can look only at the App it is given and at
 * process-wide state such as the published package registry. The text form never calls them: it
 * needs no App and shows the state a row declares, not one that was tested.
 */
#include "app/app_services.h"

#include <algorithm>

#include <fmt/format.h>

#include "agents/store/agents_store.h"
#include "chat/store/service/chat_service.h"
#include "corvana/api/routes/corvana_services.h"
#include "devices/http/devices_context.h"
#include "memory/store/memory_services.h"
#include "packages/package_registry.h"

namespace elvast {
namespace {

constexpr auto served = ServiceState::served;

// For the services their users read from App itself whenever they need them.
bool read_from_app(const App&) { return true; }

// Rows are filled by position, and five of the seven columns are text, so swapping two of them,
// such as users and reason, still compiles. The second column differs from the first where one
// start-up step makes several services: the "memory context" step also makes "memory sync" and
// "project notes". Where users hold a pointer of their own, the last check looks inside them;
// where they go through App, it is read_from_app, which is true for any App.
const ServiceRow kServices[] = {
    {"update manager", "update manager", "the update commands and the update check", served,
     "read from App by its users", [](const App& a) { return a.updates.edition() == a.edition; }, read_from_app},
    {"website", "website", "the main-site tab and the status report", served, "read from App by its users",
     [](const App& a) { return a.website != nullptr; }, read_from_app},
    {"games library", "games library", "the Games commands and page, the workspace sign-in of Memory sync", served,
     "read from App by its users", [](const App& a) { return a.games != nullptr; }, read_from_app},
    {"games room", "games room", "the Games page's events", served, "read from App by its users",
     [](const App& a) { return a.room != nullptr; }, read_from_app},
    {"memory store", "memory store", "the Memory context, agents, chat, devices and delivery", served,
     "each of them holds the one store of the profile",
     [](const App& a) { return a.memory_store != nullptr; },
     [](const App& a) {
       // Comparing pointers, not just testing for null, is what shows that one store is shared: a
       // second store opened on the same data would be non-null in its holder and still fail here.
       // Each holder is tested before its member is read, so a missing one gives false, not a
       // crash.
       return a.local_memory && a.local_memory->store == a.memory_store && a.agents_store &&
              a.agents_store->memory == a.memory_store && a.chat && a.chat->store.memory == a.memory_store;
     }},
    {"memory context", "memory context", "the memory scheme's Memory routes", served,
     "the memory scheme's requests get it with each request", [](const App& a) { return a.local_memory != nullptr; },
     read_from_app},
    {"memory sync", "memory context", "the memory scheme's sync routes", served,
     "part of the Memory context, over the hosted workspace transport",
     [](const App& a) { return a.local_memory && a.local_memory->sync; },
     [](const App& a) { return a.workspace_transport != nullptr; }},
    {"package registry", "package registry", "the local-apps router's package files", served,
     "published for the whole process", [](const App&) { return packages::published_package_registry() != nullptr; },
     read_from_app},
    {"agents store", "agents store", "the memory scheme's agents routes and chat", served,
     "the memory scheme's requests get it with each request; chat holds it",
     [](const App& a) { return a.agents_store != nullptr; }, [](const App& a) { return a.chat && a.chat->agents; }},
    {"chat service", "chat service", "the memory scheme's chat routes, the curation scheduler", served,
     "the memory scheme's requests get it with each request", [](const App& a) { return a.chat != nullptr; },
     read_from_app},
    {"corvana store", "corvana store", "the corvana scheme, the run store and delivery", served,
     "the Corvana context holds it", [](const App& a) { return a.corvana_store != nullptr; },
     [](const App& a) { return a.corvana_services && a.corvana_services->store == a.corvana_store; }},
    {"corvana context", "corvana store", "the corvana scheme", served,
     "the corvana scheme's requests get it with each request",
     [](const App& a) { return a.corvana_services != nullptr; }, read_from_app},
    {"devices store", "devices store", "the devices scheme, chat's project folders, delivery's folder grants", served,
     "the Devices context and chat's project-folder hook hold it",
     [](const App& a) { return a.devices_store != nullptr; },
     [](const App& a) {
       // The Devices context must hold this very store, but chat's hook can only be tested for
       // being set; the check does not tell which store the hook works on.
       return a.devices_services && a.devices_services->devices == a.devices_store && a.chat &&
              a.chat->project_folder_hook;
     }},
    {"run store", "run store", "the devices scheme's runs", served, "the Devices context holds it",
     [](const App& a) { return a.run_store != nullptr; },
     [](const App& a) { return a.devices_services && a.devices_services->runs == a.run_store; }},
    {"devices context", "run store", "the devices scheme", served,
     "the devices scheme's requests get it with each request",
     [](const App& a) { return a.devices_services != nullptr; }, read_from_app},
    {"delivery service", "delivery service", "the corvana scheme's jobs and releases, chat's jobs and runner", served,
     "the Corvana context and chat hold it", [](const App& a) { return a.delivery != nullptr; },
     [](const App& a) { return a.corvana_services && a.corvana_services->delivery && a.chat && a.chat->delivery; }},
    {"curation scheduler", "curation scheduler", "the curator's reviews of the feed", served,
     "its thread holds chat, the agents and delivery's runner",
     [](const App& a) { return a.curation_scheduler.joinable(); }, read_from_app},
    {"corvana runs", "run store", "the corvana scheme's run routes", served,
     "the Corvana context holds the run store's adapter",
     [](const App& a) { return a.corvana_services && a.corvana_services->runs; }, read_from_app},
    {"corvana application data", "corvana store", "the corvana scheme's application data routes", served,
     "the Corvana context holds the data branches of the profile's Memory",
     [](const App& a) { return a.corvana_services && a.corvana_services->data_branches; }, read_from_app},
    {"project notes", "memory context", "the memory scheme's project notes routes, the delivery runner's jobs", served,
     "the routes read the Memory context's store; the runner keeps the notes in the same Memory file itself",
     [](const App& a) { return a.local_memory && a.local_memory->store; }, read_from_app},
};

// Both words fit the fixed seven-character state column of the text: "pending" fills it and
// "served" gets one space. A state added to the enum would read as "pending" until it is handled
// here.
std::string_view state_name(ServiceState state) { return state == served ? "served" : "pending"; }

}  // namespace

// The span views a static array, so it stays valid until the program ends.
std::span<const ServiceRow> app_services() { return kServices; }

std::string services_table_text() {
  std::size_t name_width = 0;
  std::size_t step_width = 0;
  // Widths need a pass of their own, since the first line cannot be padded before the longest
  // entry is known. With the present rows the name column is 24 wide, from "corvana application
  // data", and the step column 18, from "curation scheduler".
  for (const auto& row : kServices) {
    name_width = std::max(name_width, row.name.size());
    step_width = std::max(step_width, row.made_by.size());
  }
  std::string text;
  for (const auto& row : kServices) {
    // Each "{:<{}}" takes two arguments, the text and then its width, so the argument order
    // matters. "update manager" is 14 characters and gets 10 spaces to reach 24. The dash keeps
    // the step column visible for a row without a step; the last two texts end the line and need
    // no padding.
    text += fmt::format("{:<{}}  {:<7}  {:<{}}  used by {}; {}\n", row.name, name_width, state_name(row.state),
                        row.made_by.empty() ? "-" : row.made_by, step_width, row.used_by, row.reason);
  }
  return text;
}

}  // namespace elvast
