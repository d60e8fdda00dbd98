#pragma once
// The Memory window: every request of the `memory` scheme that no other
// built-in application takes. It answers the window's page, files of
// installed package versions and its embedded front-end files itself, and
// hands everything else to the Memory API.
#include "core/api_error.h"
#include "memory/store/memory_services.h"
#include "shell/window_shell.h"

namespace elvast::memory {

// Never fails: an error of the API routes is answered as {"error": message}
// with its status.
HttpResponse serve_memory_request(const MemoryServices& services, const shell::SchemeRequest& request);

// The window's page, with its content policy (no inline script or style).
HttpResponse memory_index_page();

}  // namespace elvast::memory
