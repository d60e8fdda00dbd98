/*
 * Answers each request of the Corvana window, choosing by method and path. A GET is tried first as
 * the page or one of its front-end files, then as a file of a project version to preview;
 * everything else goes to route_corvana_api. The path stays percent-encoded until the branch that
 * uses it has split it. Failures of all branches come back as JSON errors with their own status.
 */
#include "corvana/api/routes/corvana_window.h"

#include <array>
#include <utility>

#include "config/embedded_files.h"
#include "core/ascii_case.h"
#include "core/http_headers.h"
#include "core/request_input.h"
#include "core/try.h"
#include "core/url.h"
#include "corvana/api/requests/corvana_requests.h"
#include "corvana/api/routes/corvana_router.h"
#include "corvana/api/routes/corvana_services.h"
#include "corvana/fields/project_fields.h"
#include "corvana/git/git_objects.h"
#include "corvana/store/corvana_rows.h"
#include "corvana/store/corvana_store.h"
#include "desktop_ui/app_files.h"

namespace elvast::embedded {
const EmbeddedFileTable& corvana_window_files();
}

namespace elvast::corvana {
namespace {

// Begins with 'none' and opens each kind of content to the window's own origin; inline scripts
// stay refused. frame-src 'self' is what lets the page show previews in a frame.
constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; media-src 'self'; "
    "connect-src 'self'; frame-src 'self'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'";
// Project pages may use inline scripts and eval, but connect-src 'none' stops their requests, and
// a sandbox without allow-same-origin gives them an opaque origin. The text ends in an open
// frame-ancestors and a space because preview_policy appends the origin there, so that directive
// must stay last.
constexpr std::string_view kPreviewPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-inline' 'unsafe-eval' blob:; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data:; connect-src 'none'; "
    "frame-src 'self'; worker-src 'self' blob:; form-action 'none'; base-uri 'none'; "
    "sandbox allow-scripts allow-pointer-lock; frame-ancestors ";

// The window's origin as the layer serves it: corvana://localhost in the
// desktop web view, http://corvana.localhost in the headless browser. A
// custom scheme's origin is opaque to the URL standard, so it is written out
// from the scheme and host rather than asked of the URL.
std::string served_origin(const Url& url) { return url.scheme + "://" + url.host_and_port(); }

// A preview may be framed only by the Corvana window of the layer it came through.
std::string preview_policy(const Url& url) { return std::string(kPreviewPolicy) + served_origin(url); }

// Extensions are in lower case, as the lookup lowers what it compares. The size must follow the
// rows: with fewer rows than 32, the empty pairs left over would match a path that ends in a dot.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kContentTypes = {{
    {"html", kHtmlContentType}, {"htm", kHtmlContentType}, {"css", kCssContentType},
    {"js", kJavaScriptContentType}, {"mjs", kJavaScriptContentType}, {"json", kJsonContentType},
    {"map", kJsonContentType}, {"txt", "text/plain; charset=utf-8"}, {"md", "text/plain; charset=utf-8"},
    {"csv", "text/plain; charset=utf-8"}, {"log", "text/plain; charset=utf-8"}, {"xml", "text/xml; charset=utf-8"},
    {"svg", "image/svg+xml"}, {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
    {"gif", "image/gif"}, {"webp", "image/webp"}, {"avif", "image/avif"}, {"ico", "image/x-icon"},
    {"mp4", "video/mp4"}, {"m4v", "video/mp4"}, {"webm", "video/webm"}, {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"}, {"ogg", "audio/ogg"}, {"ttf", "font/ttf"}, {"otf", "font/otf"},
    {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"wasm", "application/wasm"}, {"gltf", "model/gltf+json"},
}};

HttpResponse error_answer(const ApiError& error) { return json_error_response(error.status, error.message); }

// The window's page, carried beside this handler; its script and stylesheet
// are front-end files of web/, served from the program's table of them.
std::optional<HttpResponse> window_file(std::string_view path) {
  // No value means "not mine", and the request then goes on to the router, which answers 404 for a
  // /local/ path.
  if (path != "/" && path != "/index.html") {
    const EmbeddedAppFile* file = find_app_file(builtin_app_files().corvana_window, path);
    if (!file) return std::nullopt;
    return no_store_response(200, file->content_type, std::string(file->body));
  }
  const auto& files = embedded::corvana_window_files();
  const auto* page = files.find("/index.html");
  if (!page) return std::nullopt;
  auto body = files.contents(*page);
  // A page that is listed but cannot be read is a 500, unlike one that is not in the table.
  if (!body) return error_answer(api_error(500, "Corvana on this computer could not read its page."));
  HttpResponse response = no_store_response(200, kHtmlContentType, std::move(*body));
  add_page_policy(response.headers, kPagePolicy);
  return response;
}

// Takes rest as project, commit and path: in "p1/c1/src/app.js" the slashes at 2 and 5 give "p1",
// "c1" and "src/app.js". A malformed address, an unknown commit and a missing file share one 404.
std::expected<HttpResponse, ApiError> preview_file(const CorvanaServices& services, const Url& url,
                                                   std::string_view rest) {
  const auto not_here = [] { return std::unexpected(api_error(404, "That file is not in this version.")); };
  const auto first = rest.find('/');
  if (first == std::string_view::npos) return not_here();
  const auto second = rest.find('/', first + 1);
  if (second == std::string_view::npos) return not_here();
  const auto project = rest.substr(0, first);
  const auto commit = rest.substr(first + 1, second - first - 1);
  // Decoded after the cut, so an encoded slash cannot move the borders, and before
  // check_relative_path, so that the check sees "%2e%2e" as "..".
  const auto path = percent_decode_text(rest.substr(second + 1));
  // The ids are checked before they are used to find the repository and the commit.
  if (!is_id_shaped(project) || !is_commit_id(commit) || path.empty() || !check_relative_path(path)) return not_here();

  CorvanaStore& store = *services.store;
  {
    // The block ends the lock once the project's row is read; the git work below runs without
    // holding the connection.
    auto held = store.lock_connection();
    TRY(read_project(held.connection(), project));
  }
  const GitEngine& engine = TRY(require_git_engine(store));
  const auto repository = project_repository_path(store.root(), project);
  const auto resolved = resolve_commit(engine, repository, commit);
  if (!resolved) return not_here();
  // Two outcomes are kept apart: an error is passed on as it is, an empty result means there is no
  // such file.
  auto bytes = TRY(read_blob_at_revision(engine, repository, *resolved, path, kPreviewBytes));
  if (!bytes) return not_here();
  // A version's file never changes, so this is the one answer the browser
  // may keep for a while; it is built whole rather than from the no-store answer.
  HttpResponse response;
  // The size is taken here, before the bytes are moved into the body.
  response.headers = {{"Content-Type", std::string(content_type_for_extension(path))},
                      {"Content-Length", std::to_string(bytes->size())},
                      {"Cache-Control", "private, max-age=600"},
                      {"Content-Security-Policy", preview_policy(url)},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Referrer-Policy", "no-referrer"}};
  response.body = std::move(*bytes);
  return response;
}

}  // namespace

// Looks at what follows the last dot: "docs/Site.HTML" gives "html", while "v1.2/readme" gives
// "2/readme", which matches nothing and is sent as plain bytes. A path without a dot is compared
// whole.
std::string_view content_type_for_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto extension = ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
  for (const auto& [known, type] : kContentTypes) {
    if (extension == known) return type;
  }
  return "application/octet-stream";
}

HttpResponse serve_corvana_request(const CorvanaServices& services, const shell::SchemeRequest& request) {
  const auto url = parse_url(request.url);
  if (!url) return error_answer(api_error(400, "That address is not valid."));
  const std::string path = url->pathname();
  if (request.method == "GET") {
    if (path == "/" || path == "/index.html" || path.starts_with("/local/")) {
      // An empty result does not end the request; it falls through to the router below.
      if (auto file = window_file(path)) return std::move(*file);
    }
    if (path.starts_with("/view/")) {
      // "/view/" is six characters, so preview_file starts at the project id. Unlike a window
      // file, a failed preview is answered here and not passed on.
      auto preview = preview_file(services, *url, std::string_view(path).substr(6));
      return preview ? std::move(*preview) : error_answer(preview.error());
    }
  }
  auto routed = route_corvana_api(services, request.method, *url, path, request);
  return routed ? std::move(*routed) : error_answer(routed.error());
}

}  // namespace elvast::corvana
