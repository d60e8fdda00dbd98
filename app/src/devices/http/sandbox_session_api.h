#pragma once
// The routes that browse and edit files inside a running sandbox and drive
// its terminal sessions: everything below
// /elvast/api/compute/environments/<sandboxId>/ whose next segment is file,
// files, folder or sessions. Every request first needs the sandbox's open
// control channel.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/url.h"

namespace elvast::devices {

class DevicesStore;

std::expected<HttpResponse, ApiError> route_sandbox_session_api(DevicesStore& store, std::string_view sandbox_id,
                                                                std::string_view method, const Url& url,
                                                                const std::vector<std::string>& segments,
                                                                std::string_view body);

}  // namespace elvast::devices
