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

// Binds, starts the thread at the listener, "release-<port>", and returns at
// once (release_server_threads.h says how the threads take turns).
std::expected<std::unique_ptr<ReleaseServerHandle>, ApiError> start_release_server(
    std::shared_ptr<const ReleaseServerSettings> settings);

// The status line and headers of the answer, up to and with the blank line;
// the body follows them on the connection. A HEAD answer is this head alone,
// its Content-Length that of the body it leaves out.
std::string release_response_head(const ReleaseResponse& response);

// {name, projectId, releaseId, url} of the served release whose origin is the
// address's origin (http, 127.0.0.1, its port); none otherwise.
std::optional<Json> find_release_server_for_url(ServedReleases& registry, std::string_view address);

}  // namespace elvast::delivery
