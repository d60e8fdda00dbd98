/*
 * Decides whether a request may reach a built-in application's router. The address and the headers
 * that tell where the request came from are tested first, then the type of any body, so a foreign
 * request gets 403 even when its body is also of the wrong type.
 */
#include "commands/app_request_guard.h"

#include "core/ascii_case.h"
#include "core/http_headers.h"

namespace elvast {
namespace {

constexpr std::string_view kForeignRefusal = "Only this computer's private applications may ask this.";
constexpr std::string_view kNotJson = "Send changes as JSON.";
// The one route that takes a file's bytes as they are.
constexpr std::string_view kUploadPath = "/elvast/api/memory/blobs";

bool names_app(std::string_view text, std::string_view app) {
  if (!is_visible_header_text(text)) return false;
  auto url = parse_url(text);
  return url && is_local_app_address(*url, app);
}

bool is_file_upload(const shell::SchemeRequest& request, std::string_view app) {
  if (app != "memory" || request.method != "POST") return false;
  // The whole header value must match, so a type with parameters after it does not count as an
  // upload.
  if (!equals_ignoring_ascii_case(request.header("Content-Type"), "application/octet-stream")) return false;
  auto address = parse_url(request.url);
  return address && address->pathname() == kUploadPath;
}

}  // namespace

bool is_local_app_address(const Url& url, std::string_view app) {
  if (url.has_credentials() || url.port || !url.host) return false;
  // ".localhost" is 10 characters, so for "memory" the host must have 16. Without the length test
  // "memory.other.localhost" would pass both the prefix and the suffix.
  if (url.scheme == "http") return url.host->size() == app.size() + 10 && url.host->starts_with(app) &&
                                   url.host->ends_with(".localhost");
  return url.scheme == app && *url.host == "localhost";
}

bool comes_from_local_app(const shell::SchemeRequest& request, std::string_view app) {
  if (!names_app(request.url, app)) return false;
  for (std::string_view name : {"Origin", "Referer"}) {
    auto value = find_header(request.headers, name);
    // A missing header is accepted; one that is present must name the application.
    if (value && !names_app(*value, app)) return false;
  }
  return find_header(request.headers, "Sec-Fetch-Site") != std::optional<std::string_view>("cross-site");
}

std::optional<HttpResponse> refuse_foreign_app_request(const shell::SchemeRequest& request, std::string_view app) {
  if (!comes_from_local_app(request, app)) return json_error_response(403, kForeignRefusal);
  // Without a body the content type does not matter, whatever the method.
  if (request.body.empty()) return std::nullopt;
  if (is_json_content_type(request.header("Content-Type")) || is_file_upload(request, app)) return std::nullopt;
  return json_error_response(415, kNotJson);
}

}  // namespace elvast
