#pragma once
// The Agents HTTP API: `/elvast/api/agents/...` (list, read, create, edit,
// archive, main agent, Memory write grant, preparation, activity, runs) and
// `/elvast/api/canvas/...` (Canvases and their cards). The revision a page
// read travels in If-Match; every answer with a document repeats its
// revision in ETag.
#include <optional>

#include "agents/store/agents_store.h"
#include "core/api_error.h"
#include "core/json.h"
#include "shell/window_shell.h"

namespace elvast::agents {

inline constexpr std::size_t kMaxAgentsBody = 2u << 20;

// None when the path is in neither family; otherwise exactly one answer.
std::optional<HttpResponse> route_agents_api(const AgentsStore& store, const shell::SchemeRequest& request);

// JSON with no-store and nosniff, and ETag: "<revision>" when the value is an
// object with a text `revision`; an empty body for 204.
HttpResponse agents_json_response(std::uint16_t status, const Json& value);

}  // namespace elvast::agents
