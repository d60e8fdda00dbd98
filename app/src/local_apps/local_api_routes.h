#pragma once
// The local API routes the router answers itself, under /elvast/api/:
// packages, feed, curation and tools.
#include "local_apps/local_app_router.h"

namespace elvast {

// Chooses the route by method and path pieces; anything else is 404 "That
// address is not served here.". Never fails: every outcome is an answer.
HttpResponse serve_local_api(const LocalServices& services, const shell::SchemeRequest& request);

// {ok, provider, signedIn, reason}: whether scheduled and manual reviews can
// run (ChatGPT signed in and the background runner reachable).
Json curation_availability(ChatService& service);

// Starts the runner when chat may and its heartbeat is stale; whether it was alive.
bool wake_runner(ChatService& service);

// {tools, agents}: every capability, and each agent that is not archived with
// the tools its Memory access allows (the main agent curates). Fails only
// when the agents cannot be listed.
std::expected<Json, ApiError> tool_status(AgentsStore& agents);

}  // namespace elvast
