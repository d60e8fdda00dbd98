/*
 * Turns one request of a Devices tab into one response. A GET is tried against the index page,
 * then the published package files, then the built-in files of the Devices window. Whatever
 * matches none of them, and each other method, goes to route_devices_api, whose errors become
 * error responses here.
 */
#include "devices/http/devices_window.h"

#include "core/http_headers.h"
#include "core/url.h"
#include "desktop_ui/app_files.h"
#include "devices/http/devices_router.h"
#include "packages/package_files.h"

namespace elvast::devices {
namespace {

constexpr std::string_view kIndexPage = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light">
<title>Devices · this computer</title>
<link rel="stylesheet" href="/elvast/shell/style.css">
<link rel="stylesheet" href="/local/devices.css">
<script type="module" src="/local/devices.js"></script>
</head>
<body>
<header id="local-top" class="local-top">
<div class="local-brand"><span class="mark" aria-hidden="true">E</span><span class="local-title">Devices</span><span class="local-where">on this computer</span></div>
<p id="local-runtime" class="local-runtime" aria-live="polite"></p>
<div class="local-actions"><span id="local-scope" class="local-chip off">Local only</span></div>
</header>
<p id="local-notice" class="local-notice" role="status"></p>
<div id="local-panels"></div>
<main id="app-host"></main>
</body>
</html>
)";

// With default-src 'none', a kind of load without its own entry, such as a font, is blocked.
// Scripts and styles must come from files of the same origin, so inline ones in the page would not
// run or apply.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; form-action "
    "'none'; base-uri 'none'; frame-ancestors 'none'";

HttpResponse index_answer() {
  HttpResponse response = no_store_response(200, kHtmlContentType, std::string(kIndexPage));
  add_page_policy(response.headers, kPagePolicy);
  return response;
}

}  // namespace

std::string_view devices_index_page() { return kIndexPage; }

HttpResponse serve_devices_request(const DevicesContext& context, const DevicesWindowRequest& request) {
  const auto url = parse_url(request.uri);
  if (!url) return json_error_response(400, "That address is not valid.");
  // Dot segments are already resolved and the query is left out, so /a/../index.html?x=1 compares
  // equal to /index.html.
  const std::string path = url->pathname();
  if (request.method == "GET") {
    if (path == "/" || path == "/index.html") return index_answer();
    if (auto file = packages::serve_published_package_file(path)) {
      return no_store_response(200, file->content_type, std::move(file->bytes));
    }
    if (const auto* file = find_app_file(builtin_app_files().devices_window, path)) {
      return no_store_response(200, file->content_type, std::string(file->body));
    }
  }
  // DevicesRequest only refers to the URL and path, so both locals have to live until the router
  // returns. A POST to / also arrives here and gets the router's 404.
  auto answer = route_devices_api(context, DevicesRequest{request.method, *url, path, request.body, request.headers});
  if (!answer) return error_response(answer.error());
  return std::move(*answer);
}

}  // namespace elvast::devices
