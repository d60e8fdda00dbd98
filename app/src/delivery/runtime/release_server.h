#pragma once
// The loopback release preview server: one release's files and data API on
// 127.0.0.1 at a port the system picks, one request per connection, at most
// 32 connections served at a time.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "delivery/runtime/release_server_records.h"

namespace elvast::delivery {

inline constexpr unsigned kReleaseConnectionLimit = 32;

// Binds, starts the accept thread "release-<port>" and returns at once.
std::expected<std::unique_ptr<ReleaseServerHandle>, ApiError> start_release_server(
    std::shared_ptr<const ReleaseServerSettings> settings);

// The answer as written on the connection. A HEAD answer is the GET answer's
// head alone, its Content-Length that of the body it leaves out.
std::string release_response_bytes(const ReleaseResponse& response, bool head_only = false);

// {name, projectId, releaseId, url} of the served release whose origin is the
// address's origin (http, 127.0.0.1, its port); none otherwise.
std::optional<Json> find_release_server_for_url(ServedReleases& registry, std::string_view address);

}  // namespace elvast::delivery
