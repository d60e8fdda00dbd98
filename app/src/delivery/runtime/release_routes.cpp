/*
 * Turns one parsed request into its complete answer. The checks run in a fixed order: the Host
 * header must name the loopback address and port, a changing method must also come from that
 * origin, and only then does the path choose between data API, runtime description, verification
 * pages and release files. Files are looked up through a short list of candidates, and their bytes
 * are kept in a cache that the settings point to. answered_from_kept_file walks the same
 * candidates beforehand without reading the store, so both walks have to stay in step.
 */
#include "delivery/runtime/release_routes.h"

#include <fmt/format.h>

#include "core/ascii_case.h"
#include "core/http_headers.h"
#include "core/text.h"
#include "delivery/runtime/release_data_api.h"
#include "delivery/runtime/verification_page.h"

namespace elvast::delivery {
namespace {

// The closing slash belongs to the prefix: /elvast/data without it is handled like a file address.
constexpr std::string_view kDataPrefix = "/elvast/data/";

// The pointer leads into the request's own headers and lasts only as long as they do; null means
// the header was not sent.
const std::string* header(const ReleaseRequest& request, const std::string& name) {
  auto found = request.headers.find(name);
  return found == request.headers.end() ? nullptr : &found->second;
}

std::optional<ApiError> refuse_write(const ReleaseRequest& request, const std::string& origin) {
  const std::string* sent_origin = header(request, "origin");
  const std::string* site = header(request, "sec-fetch-site");
  // Origin must be present and match exactly. The fetch-site header is judged only when sent, so a
  // client that omits it is judged by Origin alone.
  if (!sent_origin || *sent_origin != origin || (site && *site != "same-origin")) {
    return api_error(403, "Change data from this release's own page.");
  }
  if (request.method == "DELETE" && request.body.empty()) return std::nullopt;
  const std::string* type = header(request, "content-type");
  if (!type || !is_json_content_type(*type)) return api_error(415, "Send changes as JSON.");
  return std::nullopt;
}

// Compared in a time that tells nothing of how much of the key was right.
bool carries_access_key(const ReleaseServerSettings& settings, const ReleaseRequest& request) {
  const std::string* sent = header(request, std::string(kReleaseKeyHeader));
  const std::string& key = settings.access_key;
  // Equal lengths are what lets the loop index both strings by the key's size. An empty configured
  // key matches nothing, so it closes the data instead of opening it.
  if (!sent || key.empty() || sent->size() != key.size()) return false;
  unsigned char difference = 0;
  // Differing bits pile up without an early exit: '0' against '1' leaves 1, and no later byte can
  // clear it.
  for (std::size_t i = 0; i < key.size(); ++i) difference |= static_cast<unsigned char>((*sent)[i] ^ key[i]);
  return difference == 0;
}

ReleaseResponse not_in_release() {
  return ReleaseResponse{404, "text/plain; charset=utf-8", "Not in this release.", std::nullopt};
}

// The file's bytes, checked by the artifact store the first time the server
// reads them and kept for its later requests.
std::expected<std::shared_ptr<const std::string>, ApiError> verified_file(const ReleaseServerSettings& settings,
                                                                         const std::string& path) {
  if (auto kept = settings.verified_files->find(path)) return kept;
  auto bytes = settings.release_storage->read_artifact_file(settings.files, path);
  // A failed read is not kept, so the next request for the path asks the store again.
  if (!bytes) return std::unexpected(std::move(bytes).error());
  auto checked = std::make_shared<const std::string>(std::move(*bytes));
  // The settings are const, but the cache behind their pointer is not; copies of the settings
  // share it until they are given another.
  settings.verified_files->keep(path, checked);
  return checked;
}

// The release paths a request path may name, in the order they are tried.
std::vector<std::string> file_candidates(const ReleaseServerSettings& settings, std::string_view path) {
  std::string_view relative = path;
  while (relative.starts_with('/')) relative.remove_prefix(1);
  std::vector<std::string> candidates;
  if (relative.empty()) {
    candidates.push_back(settings.files.entry);
  } else {
    candidates.emplace_back(relative);
    std::string_view folder = relative;
    while (folder.ends_with('/')) folder.remove_suffix(1);
    // For /sub/ the candidates are "sub/" and "sub/index.html". The first character is never a
    // slash here, so the folder cannot become empty.
    candidates.push_back(std::string(folder) + "/index.html");
  }
  return candidates;
}

// A HEAD gets the same answer; the writer sends its head alone.
ReleaseResponse serve_release_file(const ReleaseServerSettings& settings, const ReleaseRequest& request) {
  for (const std::string& candidate : file_candidates(settings, request.path)) {
    // Two dots anywhere end the search, even inside a plain name such as a..b.js, before the file
    // list is asked.
    if (candidate.find("..") != std::string::npos) return not_in_release();
    if (!settings.files.files.contains(candidate)) continue;
    auto bytes = verified_file(settings, candidate);
    // Once a listed candidate is found, a failed read is the answer; the next candidate is not
    // tried in its place.
    if (!bytes) return release_error_response(bytes.error());
    ReleaseResponse response{200, settings.release_storage->content_type_for(candidate),
                             ReleaseBody(std::move(*bytes)), std::nullopt};
    if (candidate.ends_with(".html") || candidate.ends_with(".htm")) {
      response.content_security_policy = std::string(kReleasePagePolicy);
    }
    return response;
  }
  return not_in_release();
}

Json runtime_description(const ReleaseServerSettings& settings) {
  return Json{{"dataBranchId", settings.data_branch_id},
              {"entry", settings.files.entry},
              {"name", settings.name},
              {"releaseId", settings.release_id},
              {"verification", settings.verification}};
}

}  // namespace

// True promises that serve_release_request will touch no store for this request, so a change to
// the candidate order or the dot rule there must be made here too. Everything under /elvast/ is
// false, even answers that need no store.
bool answered_from_kept_file(const ReleaseServerSettings& settings, const ReleaseRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") return false;
  if (request.path.starts_with("/elvast/")) return false;
  for (const std::string& candidate : file_candidates(settings, request.path)) {
    if (candidate.find("..") != std::string::npos) return true;  // refused at once
    if (settings.files.files.contains(candidate)) return settings.verified_files->find(candidate) != nullptr;
  }
  return true;  // not in the release
}

ReleaseResponse serve_release_request(const ReleaseServerSettings& settings, const ReleaseRequest& request) {
  const std::string host = fmt::format("127.0.0.1:{}", request.port);
  const std::string* sent_host = header(request, "host");
  if (!sent_host || *sent_host != host) {
    return release_error_response(api_error(403, "This runtime accepts only its local address."));
  }
  if (request.method != "GET" && request.method != "HEAD") {
    if (auto refusal = refuse_write(request, "http://" + host)) return release_error_response(*refusal);
  }
  if (request.path.starts_with(kDataPrefix)) {
    // Reads need the key as well: the origin check above skips GET and HEAD.
    if (!carries_access_key(settings, request)) {
      return release_error_response(api_error(403, "Only Elvast's own views reach this release's data."));
    }
    auto answer = route_release_data_api(settings, request.method, request.path.substr(kDataPrefix.size()),
                                         request.query, request.body);
    return answer ? std::move(*answer) : release_error_response(answer.error());
  }
  if (request.path == "/elvast/runtime") return release_json_response(200, runtime_description(settings));
  if (settings.verification && request.path == "/elvast/verify/checks") {
    return release_json_response(200, Json{{"checks", list_check_files(settings)}, {"timeoutMs", kCheckTimeoutMs}});
  }
  if (settings.verification && request.path == "/elvast/verify") {
    return ReleaseResponse{200, "text/html; charset=utf-8", verification_page(),
                           std::string(kVerificationPagePolicy)};
  }
  // Changing methods that get past this line have already passed the origin and JSON checks, so
  // others see 403 or 415 instead of this 405.
  if (request.method == "GET" || request.method == "HEAD") return serve_release_file(settings, request);
  return release_json_response(405, Json{{"error", "This release serves files; its data is under /elvast/data/."}});
}

}  // namespace elvast::delivery
