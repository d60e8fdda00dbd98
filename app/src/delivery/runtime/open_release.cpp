/*
 * Keeps a registry of running preview servers, one for each opened release. Opening reads the
 * release record, then reuses a running server or makes room, checks the record against storage
 * and data branch, starts a server and registers it. The registry's map is read and changed under
 * served.mutex, and on_access_changed hears the new list after an entry is added or removed. State
 * queries and stops work from the registry alone and do not read the release record.
 */
#include "delivery/runtime/open_release.h"

#include <algorithm>

#include "core/timestamp.h"
#include "core/try.h"
#include "delivery/runtime/release_server.h"

namespace elvast::delivery {
namespace {

// Gives a shared null for a missing key or a non-object, so lookups can be chained and the caller
// tests only the last result. The reference points into `value`, which has to outlive it.
const Json& member(const Json& value, const char* key) {
  static const Json none;
  return value.is_object() && value.contains(key) ? value[key] : none;
}

// For fields whose absence should not stop an open, such as the name; the required ones are tested
// with is_string instead.
std::string text_or_empty(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

Json runtime_json(const ReleaseServer& server) {
  return Json{{"dataBranchId", server.data_branch_id},
              {"port", server.port},
              {"startedAt", server.started_at},
              {"state", "running"},
              {"url", release_url(server.port)}};
}

Json answer(const Json& release, const ReleaseServer& server) {
  return Json{{"launch", {{"kind", "site"}, {"url", release_url(server.port)}}},
              {"release", release},
              {"runtime", runtime_json(server)}};
}

// With the registry's lock held.
void tell_access(const ServedReleases& served) {
  // Runs inside the lock, so a slow callback holds up opens, state queries and stops.
  if (served.on_access_changed) served.on_access_changed(served_release_access(served));
}

// Needs the registry's lock. With six servers running it drops one, leaving five, so the caller's
// new server brings the count back to six.
void evict_least_recently_opened(ServedReleases& served) {
  if (served.servers.size() < kServedReleaseLimit) return;
  auto oldest = std::min_element(served.servers.begin(), served.servers.end(), [](const auto& a, const auto& b) {
    return a.second.last_opened < b.second.last_opened;
  });
  // Moved out before the erase, because erasing destroys the map's entry and the handle is still
  // needed to stop the server.
  ReleaseServer evicted = std::move(oldest->second);
  served.servers.erase(oldest);
  evicted.handle->stop();
  tell_access(served);
}

// The settings of the release once its record, manifest, stored files and
// data branch all agree with what was registered.
std::expected<ReleaseServerSettings, ApiError> checked_settings(ServedReleases& served, const Json& release,
                                                                const std::string& release_id) {
  ReleaseStorage& storage = *served.release_storage;
  const Json& artifact = member(release, "artifact");
  auto manifest = storage.manifest_from_json(member(artifact, "manifest"));
  if (!manifest) return std::unexpected(api_error(409, "The release has no readable artifact manifest."));
  const Json& entry = member(member(release, "runtime"), "entry");
  if (!entry.is_string()) return std::unexpected(api_error(409, "The web entry is missing."));
  PackagedFiles files{entry.get<std::string>(), std::move(*manifest)};
  const Json& artifact_id = member(artifact, "id");
  // The ID is computed again from the manifest and entry and must equal the recorded one. The
  // entry must also be a listed file: "missing.html" is refused when the manifest holds only
  // "index.html".
  if (!artifact_id.is_string() || artifact_id != storage.artifact_id(files) || !files.files.contains(files.entry)) {
    return std::unexpected(api_error(409, "The release manifest or entry changed."));
  }
  // The checks so far compare the record with itself; this one looks at the stored files.
  TRY(storage.check_artifact_stored(files));
  const Json& branch_id = member(release, "dataBranchId");
  if (!branch_id.is_string()) return std::unexpected(api_error(409, "This release has no isolated data branch."));
  const Json branch = TRY(served.app_data->read_app_branch_json(branch_id.get<std::string>()));
  // Keeps a release of one project from being served over another project's data: a p1 release
  // with a p2 branch gets the 404.
  if (member(branch, "projectId") != member(release, "projectId")) {
    return std::unexpected(api_error(404, "The release data is not in this project."));
  }
  return ReleaseServerSettings{release_id,
                               text_or_empty(member(release, "name")),
                               std::move(files),
                               branch_id.get<std::string>(),
                               served.release_storage,
                               served.app_data,
                               false,
                               {}};
}

}  // namespace

std::expected<Json, ApiError> open_release(ServedReleases& served, std::string_view project_id,
                                           std::string_view release_id) {
  // Read before the lock and the eviction, so an unknown release costs no running server its
  // place.
  const Json release = TRY(served.release_storage->read_release_json(project_id, release_id));
  const Json& id = member(release, "id");
  if (!id.is_string()) return std::unexpected(api_error(400, "Which release?"));
  const std::string key(release_id);
  // Held until the return, so two opens of the same release cannot both miss the lookup and start
  // two servers.
  std::lock_guard guard(served.mutex);
  if (auto found = served.servers.find(key); found != served.servers.end()) {
    // Reuse only refreshes the eviction order. The origin and key stay the same, so nobody is told
    // and the checks are not repeated.
    found->second.last_opened = std::chrono::steady_clock::now();
    return answer(release, found->second);
  }
  // Room is made before the checks, so a release that fails them has still
  // made room.
  evict_least_recently_opened(served);
  auto settings = TRY(checked_settings(served, release, key));
  // Copied now because the next step moves the settings into the server.
  const std::string data_branch = settings.data_branch_id;
  const std::string name = settings.name;
  const std::string access_key = settings.access_key;
  auto handle = TRY(start_release_server(std::make_shared<const ReleaseServerSettings>(std::move(settings))));
  // Read before the handle is moved into the record below.
  const std::uint16_t port = handle->port();
  ReleaseServer server{std::move(handle),  port,
                       now_timestamp(),    data_branch,
                       name,               text_or_empty(member(release, "projectId")),
                       std::chrono::steady_clock::now(), access_key};
  // The key cannot be taken: the lookup above missed under this same lock, and eviction only
  // removes. The local `server` is moved from here, so the answer reads the entry.
  auto [entry, _] = served.servers.emplace(key, std::move(server));
  // Before the answer reaches the page that opens the release's tab.
  tell_access(served);
  return answer(release, entry->second);
}

// An ID that was never opened also reads as stopped. Asking does not touch last_opened, so it does
// not protect a server from eviction.
Json served_release_runtime(ServedReleases& served, std::string_view release_id) {
  std::lock_guard guard(served.mutex);
  const auto found = served.servers.find(std::string(release_id));
  if (found == served.servers.end()) return Json{{"state", "stopped"}};
  return runtime_json(found->second);
}

Json stop_served_release(ServedReleases& served, std::string_view release_id) {
  // Declared outside the locked block so that the handle outlives the lock and can be stopped
  // after it.
  ReleaseServer stopping;
  {
    std::lock_guard guard(served.mutex);
    const auto found = served.servers.find(std::string(release_id));
    if (found == served.servers.end()) return Json{{"state", "stopped"}};
    stopping = std::move(found->second);
    served.servers.erase(found);
    tell_access(served);
  }
  // Stopped outside the lock: other releases open and answer meanwhile.
  if (stopping.handle) stopping.handle->stop();
  return Json{{"state", "stopped"}};
}

}  // namespace elvast::delivery
