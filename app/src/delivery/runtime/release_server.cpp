#include "delivery/runtime/release_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/try.h"
#include "core/url.h"
#include "delivery/runtime/http_request_parser.h"
#include "delivery/runtime/release_routes.h"
#include "platform/loopback_listener.h"
#include "threads/named_thread.h"

namespace elvast::delivery {
namespace {

constexpr std::chrono::milliseconds kAcceptWait{20};
constexpr std::chrono::milliseconds kAcceptFailurePause{100};

using Settings = std::shared_ptr<const ReleaseServerSettings>;
using Counter = std::shared_ptr<std::atomic<unsigned>>;

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 428: return "Precondition Required";
    default: return "Error";
  }
}

using Instant = std::chrono::steady_clock::time_point;

// A read waits for the nearer of the per-read time-out and the request's
// deadline; a zero time-out would wait for ever, so a passed deadline is a
// time-out without reading.
std::expected<void, std::string> bound_next_read(const LoopbackConnection& connection,
                                                 const ReleaseConnectionTiming& timing, Instant deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::unexpected(std::string("Connection timed out"));
  return connection.set_receive_timeout(std::min(left, timing.read_timeout));
}

Instant response_deadline(const ReleaseConnectionTiming& timing, std::size_t bytes) {
  const std::uint64_t rate = std::max<std::uint64_t>(timing.response_bytes_per_second, 1);
  return std::chrono::steady_clock::now() + timing.response_grace + std::chrono::milliseconds(bytes * 1000 / rate);
}

void serve_release_connection(const Settings& settings, LoopbackConnection& connection, std::uint16_t port) {
  const ReleaseConnectionTiming& timing = settings->timing;
  const Instant request_deadline = std::chrono::steady_clock::now() + timing.request_deadline;
  RequestReader reader([&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
    if (auto bounded = bound_next_read(connection, timing, request_deadline); !bounded) {
      return std::unexpected(bounded.error());
    }
    auto received = connection.receive(buffer);
    if (!received) return std::unexpected(received.error());
    if (received->timed_out) return std::unexpected(std::string("Connection timed out"));
    return received->bytes;
  });
  auto request = parse_http_request(reader, port);
  const ReleaseResponse response =
      request ? serve_release_request(*settings, *request) : release_error_response(request.error());
  const std::string bytes = release_response_bytes(response, request && request->method == "HEAD");
  ignore_failure(connection.send_all_before(bytes, response_deadline(timing, bytes.size())),
                 "a peer that went away or reads too slowly is no failure of the server");
}

void start_connection_thread(const Settings& settings, const Counter& counter, LoopbackConnection connection,
                             std::uint16_t port) {
  // The previous count decides: the 33rd connection is closed unanswered.
  if (counter->fetch_add(1) >= kReleaseConnectionLimit) {
    counter->fetch_sub(1);
    return;
  }
  auto shared = std::make_shared<LoopbackConnection>(std::move(connection));
  auto started = start_detached_thread(std::string(kReleaseRequestThread), [settings, counter, shared, port] {
    serve_release_connection(settings, *shared, port);
    counter->fetch_sub(1);
  });
  if (!started) counter->fetch_sub(1);
}

void accept_release_connections(LoopbackListener& listener, const Settings& settings,
                                const std::shared_ptr<std::atomic<bool>>& stop) {
  auto counter = std::make_shared<std::atomic<unsigned>>(0);
  const std::uint16_t port = listener.port();
  while (!stop->load()) {
    auto accepted = listener.accept(kAcceptWait);
    if (!accepted) {
      std::this_thread::sleep_for(kAcceptFailurePause);
      continue;
    }
    if (*accepted) start_connection_thread(settings, counter, std::move(**accepted), port);
  }
  listener.close();
}

}  // namespace

std::expected<std::unique_ptr<ReleaseServerHandle>, ApiError> start_release_server(Settings settings) {
  auto listener = LoopbackListener::open();
  if (!listener) {
    return std::unexpected(api_error(503, fmt::format("No loopback port could be bound for the release ({}).",
                                                      listener.error())));
  }
  const std::uint16_t port = listener->port();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto owned = std::make_shared<LoopbackListener>(std::move(*listener));
  auto thread = start_joinable_thread(release_thread_name(port), [owned, settings = std::move(settings), stop] {
    accept_release_connections(*owned, settings, stop);
  });
  if (!thread) {
    return std::unexpected(api_error(503, fmt::format("The release's server could not start ({}).", thread.error())));
  }
  return std::make_unique<ReleaseServerHandle>(std::move(stop), std::move(*thread), port);
}

std::string release_response_bytes(const ReleaseResponse& response, bool head_only) {
  std::string bytes = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n",
      response.status, reason_phrase(response.status), response.content_type, response.body.size());
  if (response.content_security_policy) {
    bytes += fmt::format("Content-Security-Policy: {}\r\n", *response.content_security_policy);
  }
  bytes += "\r\n";
  if (!head_only) bytes += response.body;
  return bytes;
}

std::optional<Json> find_release_server_for_url(ServedReleases& registry, std::string_view address) {
  auto url = parse_url(address);
  if (!url) return std::nullopt;
  std::lock_guard guard(registry.mutex);
  for (const auto& [release_id, server] : registry.servers) {
    auto own = parse_url(release_url(server.port));
    if (own && own->origin() == url->origin()) {
      return Json{{"name", server.name}, {"projectId", server.project_id}, {"releaseId", release_id},
                  {"url", release_url(server.port)}};
    }
  }
  return std::nullopt;
}

}  // namespace elvast::delivery
