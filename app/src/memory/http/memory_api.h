#pragma once
// The HTTP API of the Memory window: the session, the connection to the
// hosted workspace (Memory sync) and Memory itself (records, links, files,
// views, schemas, search, traversal, graph, trash and usage). The routes are
// thin: each reads the path, the query, two headers and the body, calls one
// operation, and answers its result. Every write is made by the person.
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/result.h"
#include "core/url.h"
#include "memory/store/memory_services.h"
#include "shell/window_shell.h"

namespace elvast::memory {

// `path` is the URL's path exactly as requested (never decoded). An answer
// or an ApiError for every request; the routes keep no state.
Result<HttpResponse, ApiError> route_memory_api(const MemoryServices& services, std::string_view method,
                                                const Url& url, std::string_view path,
                                                const shell::SchemeRequest& request);

}  // namespace elvast::memory
