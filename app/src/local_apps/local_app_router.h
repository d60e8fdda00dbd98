#pragma once
// The private surface of the built-in applications on the `memory` scheme.
// Only requests whose own address, Origin and Referer are the Memory
// application's address, and that the web view does not mark cross-site,
// are served; the rest get one refusal. Served requests go to whoever owns
// their path: the local API routes answered here (packages, feed, curation,
// tools, server status, agent activity), the agents, chat and Corvana APIs,
// and otherwise the Memory window.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/scheme_handlers.h"
#include "core/api_error.h"
#include "core/url.h"
#include "shell/window_shell.h"

namespace elvast {

// The routes other subsystems own, plugged in by start-up. One that is not
// plugged in answers as its subsystem does when it has no route for the path.
struct LocalAppPlugins {
  // The application files built into the program: an answer for a path of
  // one of them, none otherwise.
  std::function<std::optional<HttpResponse>(std::string_view path)> app_files;
};

// http://memory.localhost or memory://localhost, with no credentials and no port.
bool is_memory_app_url(const Url& url);

// Never fails: every outcome is an answer. `services.memory`, `.agents` and
// `.chat` must be present (the scheme handler answers 503 before calling
// without them).
HttpResponse serve_local_app_request(const LocalServices& services, const shell::SchemeRequest& request,
                                     const LocalAppPlugins& plugins = {});

// The path of a request's address exactly as it was sent: not decoded, dot
// segments kept, without query and fragment.
std::string raw_request_path(std::string_view url);

}  // namespace elvast
