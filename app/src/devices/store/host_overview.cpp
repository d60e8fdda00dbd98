#include "devices/store/host_overview.h"

#include <algorithm>

#include "devices/store/device_rows.h"
#include "devices/host/direct_programs.h"
#include "devices/store/host_grants.h"
#include "platform/confinement.h"

namespace elvast::devices {
namespace {

constexpr std::string_view kDirectNote =
    "Direct work starts an allowed program in your chosen folder as your account. The folder is not a "
    "security boundary: programs can access other files, networks and credentials available to your account, and "
    "launch other programs. Time, memory and process limits apply. A sandbox never falls back to this.";

Json program_entries(const HostPlatform& host) {
  Json entries = Json::array();
  for (const auto& program : kDirectPrograms) {
    const auto path = host.find_program(program.key);
    entries.push_back(Json{{"found", path.has_value()},
                           {"id", program.key},
                           {"label", program.label},
                           {"note", program.description},
                           {"path", path ? Json(path->string()) : Json(nullptr)},
                           {"shell", program.shell}});
  }
  return entries;
}

}  // namespace

Json host_overview(DevicesStore& store) {
  const std::vector<HostGrant> grants = list_host_grants(store).value_or(std::vector<HostGrant>{});
  Json grant_records = Json::array();
  for (const auto& grant : grants) grant_records.push_back(host_grant_json(grant));
  const bool any_files = std::any_of(grants.begin(), grants.end(), [](const HostGrant& g) { return g.files; });
  const bool any_apps = std::any_of(grants.begin(), grants.end(), [](const HostGrant& g) { return g.apps; });
  return Json{
      {"agentConfinement", confinement_support().sentence},
      {"available", true},
      {"capabilities",
       {{"run", !grants.empty()}, {"grant", true}, {"files", any_files}, {"apps", any_apps}, {"terminal", false}}},
      {"credentialInheritance", true},
      {"deviceId", store.identity().id},
      {"fixture", false},
      {"grants", std::move(grant_records)},
      {"id", store.identity().id + ":direct"},
      {"isolation",
       "None. The selected folder is a starting location, not confinement. Programs have your account's access to "
       "files, networks and credentials. Time, total memory and process-tree limits apply."},
      {"kind", "direct"},
      {"label", "Direct work on this computer"},
      {"note", kDirectNote},
      {"programs", program_entries(store.host())},
      {"provider", store.host().platform_name()},
      {"reason", grants.empty() ? Json("No folder is granted yet. Grant a folder and the programs allowed in it before "
                                       "running work directly.")
                                : Json(nullptr)},
      {"reasons", Json::array()},
      {"setup", Json::array()},
      {"shell", true},
      {"status", "available"},
  };
}

}  // namespace elvast::devices
