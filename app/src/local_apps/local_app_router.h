#pragma once
// The private surface of the built-in applications on the `memory` scheme.
// Only requests whose own address, Origin and Referer are the Memory
// application's address, and that the web view does not mark cross-site,
// are served; the rest get one refusal. Served requests go to the
// application that owns their path; today that is the Memory window for
// every path (the chat, agents, feed, curation, packages, tools, server and
// Corvana routes join here as their subsystems arrive).
#include "commands/scheme_handlers.h"
#include "core/api_error.h"
#include "core/url.h"
#include "shell/window_shell.h"

namespace elvast {

// http://memory.localhost or memory://localhost, with no credentials and no port.
bool is_memory_app_url(const Url& url);

// Never fails: every outcome is an answer. `services.memory` must be present
// (the scheme handler answers 503 before calling without it).
HttpResponse serve_local_app_request(const LocalServices& services, const shell::SchemeRequest& request);

}  // namespace elvast
