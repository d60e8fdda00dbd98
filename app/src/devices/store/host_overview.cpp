/*
 * Builds the record that presents direct work on this computer as an execution target, and the
 * boundary sentence for a direct run. One limits report is read from the host and feeds the
 * isolation text, the note and the limits member, so the three agree with each other. The grants
 * decide what the record says can be done and whether it gives a reason to act first. The program
 * catalogue is looked up on the host each time a record is built.
 */
#include "devices/store/host_overview.h"

#include <algorithm>

#include <fmt/format.h>

#include "devices/store/device_rows.h"
#include "devices/host/direct_programs.h"
#include "devices/store/host_grants.h"
#include "devices/runtime/runtime_json.h"
#include "platform/confinement.h"

namespace elvast::devices {
namespace {

constexpr std::string_view kDirectNote =
    "Direct work starts an allowed program in your chosen folder as your account. The folder is not a "
    "security boundary: programs can access other files, networks and credentials available to your account, and "
    "launch other programs.";
constexpr std::string_view kNoFallback = "A sandbox never falls back to this.";
// boundary_text adds its limit sentence after this text and one space, and the test matches on
// that join, so the last word and its full stop matter.
constexpr std::string_view kNoIsolation =
    "None. The selected folder is a starting location, not confinement. Programs have your account's access to "
    "files, networks and credentials.";

// A single limit that does not hold makes this false, which switches both the isolation text and
// the note to their weaker wording.
bool all_hold(const JobLimitsReport& limits) {
  return std::all_of(limits.limits.begin(), limits.limits.end(), [](const LimitOutcome& limit) { return limit.holds(); });
}

// The boundary, claiming only the limits that hold; `reasons`: with the
// sentence of each one that does not.
std::string boundary_text(const JobLimitsReport& limits, bool reasons) {
  if (all_hold(limits)) return fmt::format("{} Time, total memory and process-tree limits apply.", kNoIsolation);
  std::string text = fmt::format("{} The time limit applies.", kNoIsolation);
  for (const auto& limit : limits.limits) {
    // Reasons follow in the order of the report, each after one space, so each why_not has to be a
    // complete sentence.
    if (reasons && !limit.holds()) text += " " + limit.why_not;
  }
  return text;
}

Json program_entries(const HostPlatform& host) {
  Json entries = Json::array();
  for (const auto& program : kDirectPrograms) {
    // `found` and `path` come from this one lookup and cannot disagree. A program that is not
    // found stays in the list with a null path.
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

std::string direct_work_boundary(const JobLimitsReport& limits) { return boundary_text(limits, true); }

Json host_overview(DevicesStore& store) {
  const JobLimitsReport limits = store.host().direct_run_limits();
  // When the read fails, the empty list turns run, files and apps off and brings up the reason
  // that asks for a folder.
  const std::vector<HostGrant> grants = list_host_grants(store).value_or(std::vector<HostGrant>{});
  Json grant_records = Json::array();
  for (const auto& grant : grants) grant_records.push_back(host_grant_json(grant));
  // One grant with the flag is enough here, so a true value does not mean that each granted folder
  // allows it; the grants list tells which do.
  const bool any_files = std::any_of(grants.begin(), grants.end(), [](const HostGrant& g) { return g.files; });
  const bool any_apps = std::any_of(grants.begin(), grants.end(), [](const HostGrant& g) { return g.apps; });
  // The target stays available without grants; their absence shows only in `run`, `files`, `apps`,
  // `grants` and `reason`.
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
      // The page lists the limits that do not hold, with their reasons.
      {"isolation", boundary_text(limits, false)},
      {"kind", "direct"},
      {"label", "Direct work on this computer"},
      {"limits", job_limits_json(limits)},
      {"note", all_hold(limits) ? fmt::format("{} Time, memory and process limits apply. {}", kDirectNote, kNoFallback)
                                : fmt::format("{} {}", kDirectNote, kNoFallback)},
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
