/*
 * Builds the JSON report of what delivery finds on this computer at the moment of the call. Each
 * part is looked up anew, and something missing shows as false or null in its place, so the report
 * keeps the same keys. Only the list of served releases needs a lock.
 */
#include "delivery/service/delivery_environment.h"

#include <algorithm>
#include <mutex>

#include "delivery/store/runner_presence.h"

namespace elvast::delivery {
namespace {

Json grant_json(const std::optional<FolderGrant>& grant) {
  // A default Json is null, so a missing grant is reported as null and not as an empty object.
  if (!grant) return Json();
  const bool claude = std::find(grant->programs.begin(), grant->programs.end(), "claude") != grant->programs.end();
  return Json{{"claude", claude}, {"folder", grant->folder.string()}, {"programs", grant->programs}};
}

Json running_releases(ServedReleases& served) {
  Json running = Json::array();
  // Held for the whole loop, because the entries are read by reference from a map that other
  // holders of this mutex may change.
  std::lock_guard guard(served.mutex);
  for (const auto& [release_id, server] : served.servers) {
    running.push_back(Json{{"name", server.name},
                           {"projectId", server.project_id},
                           {"releaseId", release_id},
                           {"startedAt", server.started_at},
                           {"url", release_url(server.port)}});
  }
  return running;
}

}  // namespace

Json delivery_environment_json(Delivery& delivery, const BrowserSearch& browsers) {
  const bool claude = delivery.find_program("claude").has_value();
  const auto browser = find_verification_browser(browsers);
  const auto runner = runner_alive(*delivery.store);
  // Asks about the same folder as the grant check in create_job, so the page and a new job look at
  // the same grant.
  const auto grant = delivery.grant_lookup(projects_work_folder(delivery));
  return Json{
      {"browser", {{"found", browser.has_value()}, {"kind", browser ? Json(browser->label) : Json()}}},
      {"claude",
       {{"defaultModel", nullptr},
        {"found", claude},
        {"protocol", "stream-json bidirectional, permissions answered by Elvast"}}},
      {"grant", grant_json(grant)},
      {"kinds", {"create", "variation", "combine"}},
      {"runner", {{"alive", runner.has_value()}, {"pid", runner ? Json(*runner) : Json()}}},
      {"runtime", {{"kinds", {"web"}}, {"running", running_releases(*delivery.running_releases)}}},
  };
}

}  // namespace elvast::delivery
