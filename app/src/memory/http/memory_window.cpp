/*
 * Answers a request by trying sources in a fixed order, where the first one that knows the path
 * wins. A GET is held against the page itself, then the published package files, then the embedded
 * front-end table. What none of them takes goes to the API routes, as does every other method. An
 * API route read with GET is therefore reached only while no file has the same path.
 */
#include "memory/http/memory_window.h"

#include "config/embedded_files.h"
#include "config/shell_files.h"
#include "core/http_headers.h"
#include "desktop_ui/app_files.h"
#include "memory/http/memory_api.h"
#include "packages/package_files.h"

namespace elvast {
namespace embedded {
const EmbeddedFileTable& memory_window_page();
}

namespace memory {
namespace {

constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
    "font-src 'self'; connect-src 'self'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'";

std::string_view index_html() {
  const EmbeddedFile* file = embedded::memory_window_page().find("/index.html");
  // A missing page gives an empty view instead of a failure, so the caller still answers 200, with
  // no content.
  return file ? file->data : std::string_view();
}

// The page's own inline script, which sends its first requests, is allowed
// by its hash and nothing else inline is.
const std::string& index_policy() {
  // Built on the first call and kept until the process ends, so the returned reference stays valid
  // and the hashes are worked out once.
  static const std::string policy =
      page_security_policy(kPagePolicy, embedded::memory_window_page().page_hashes("/index.html"));
  return policy;
}

}  // namespace

HttpResponse memory_index_page() {
  HttpResponse page = no_store_response(200, kHtmlContentType, std::string(index_html()));
  add_page_policy(page.headers, index_policy());
  return page;
}

HttpResponse serve_memory_request(const MemoryServices& services, const shell::SchemeRequest& request) {
  auto url = parse_url(request.url);
  if (!url) return json_error_response(400, "That address is not valid.");
  // Escapes stay as sent: the file table and the routes compare raw paths.
  const std::string path = url->pathname();
  if (request.method == "GET") {
    if (path == "/" || path == "/index.html") return memory_index_page();
    if (auto file = packages::serve_published_package_file(path)) {
      return no_store_response(200, file->content_type, std::move(file->bytes));
    }
    if (const EmbeddedAppFile* file = find_app_file(builtin_app_files().memory_window, path)) {
      // The table entry is shared and const, so its body is copied; the package file above is a
      // local and can give up its bytes.
      return no_store_response(200, file->content_type, std::string(file->body));
    }
  }
  auto answer = route_memory_api(services, request.method, *url, path, request);
  if (!answer) return error_response(answer.error());
  return std::move(*answer);
}

}  // namespace memory
}  // namespace elvast
