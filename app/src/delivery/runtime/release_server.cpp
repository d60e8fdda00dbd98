#include "delivery/runtime/release_server.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "core/try.h"
#include "core/url.h"
#include "delivery/runtime/http_request_parser.h"
#include "delivery/runtime/release_routes.h"
#include "delivery/runtime/release_server_threads.h"
#include "platform/loopback_listener.h"

namespace elvast::delivery {
namespace {

using Settings = std::shared_ptr<const ReleaseServerSettings>;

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

// A browser sends its request right after it connects: the thread at the
// listener waits this long for bytes before it gives up the listener to wait
// on. Peers that connect and stay silent delay the next accept by as much.
constexpr std::chrono::milliseconds kPeerGrace{1};

// A read waits for the nearer of the per-read time-out and the request's
// deadline; a passed deadline is a time-out without reading. Bytes that come
// within kPeerGrace are taken before `before_waiting` runs.
std::expected<std::size_t, ReceiveFailure> read_before(const LoopbackConnection& connection,
                                                       const ReleaseConnectionTiming& timing, Instant deadline,
                                                       std::span<char> buffer,
                                                       const std::function<void()>& before_waiting) {
  auto at_hand = connection.receive_within(buffer, kPeerGrace);
  if (!at_hand) return std::unexpected(ReceiveFailure{at_hand.error()});
  if (!at_hand->timed_out) return at_hand->bytes;
  before_waiting();
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::unexpected(ReceiveFailure{"", true});
  auto received = connection.receive_within(buffer, std::min(left, timing.read_timeout));
  if (!received) return std::unexpected(ReceiveFailure{received.error()});
  if (received->timed_out) return std::unexpected(ReceiveFailure{"", true});
  return received->bytes;
}

Instant response_deadline(const ReleaseConnectionTiming& timing, std::size_t bytes) {
  const std::uint64_t rate = std::max<std::uint64_t>(timing.response_bytes_per_second, 1);
  return std::chrono::steady_clock::now() + timing.response_grace + std::chrono::milliseconds(bytes * 1000 / rate);
}

// What a refused request may still be sending is read and dropped, within
// these bounds, so that its answer reaches it rather than a reset.
constexpr std::size_t kUnreadInputLimit = 4 << 20;
constexpr std::chrono::seconds kUnreadInputWait{2};

// `steps.before_waiting` runs before the connection first waits for its peer
// or for a store, so that the thread can give up the listener first.
void serve_release_connection(const Settings& settings, LoopbackConnection& connection, std::uint16_t port,
                              const ReleaseServerThreads::Steps& steps) {
  const std::function<void()>& before_waiting = steps.before_waiting;
  const ReleaseConnectionTiming& timing = settings->timing;
  const Instant started = std::chrono::steady_clock::now();
  const Instant request_deadline = started + timing.request_deadline;
  Instant deadline = std::min(request_deadline, started + timing.head_deadline);
  RequestReader reader([&](std::span<char> buffer) {
    return read_before(connection, timing, deadline, buffer, before_waiting);
  });
  auto request = parse_http_request(reader, port, [&] { deadline = request_deadline; });
  // Read whole or refused, the request no longer gives its slot to a newcomer.
  steps.request_received();
  if (request && !answered_from_kept_file(*settings, *request)) before_waiting();
  const ReleaseResponse response =
      request ? serve_release_request(*settings, *request) : release_error_response(request.error());
  const bool head_only = request && request->method == "HEAD";
  const std::string head = release_response_head(response);
  // The body goes out from where it is kept: a release file is never copied
  // into its answer.
  const std::string_view pieces[] = {head, head_only ? std::string_view() : response.body.view()};
  const std::size_t total = pieces[0].size() + pieces[1].size();
  ignore_failure(connection.send_all_before(pieces, response_deadline(timing, total), before_waiting),
                 "a peer that went away or reads too slowly is no failure of the server");
  if (!request) connection.finish_answer(kUnreadInputLimit, std::chrono::steady_clock::now() + kUnreadInputWait);
}

}  // namespace

std::expected<std::unique_ptr<ReleaseServerHandle>, ApiError> start_release_server(Settings settings) {
  auto listener = LoopbackListener::open();
  if (!listener) {
    return std::unexpected(api_error(503, fmt::format("No loopback port could be bound for the release ({}).",
                                                      listener.error())));
  }
  const std::uint16_t port = listener->port();
  auto threads = ReleaseServerThreads::start(
      std::move(*listener),
      [settings = std::move(settings), port](LoopbackConnection& connection,
                                             const ReleaseServerThreads::Steps& steps) {
        serve_release_connection(settings, connection, port, steps);
      });
  if (!threads) {
    return std::unexpected(api_error(503, fmt::format("The release's server could not start ({}).", threads.error())));
  }
  return std::make_unique<ReleaseServerHandle>(std::move(*threads), port);
}

std::string release_response_head(const ReleaseResponse& response) {
  std::string head = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n",
      response.status, reason_phrase(response.status), response.content_type, response.body.size());
  if (response.content_security_policy) {
    head += fmt::format("Content-Security-Policy: {}\r\n", *response.content_security_policy);
  }
  head += "\r\n";
  return head;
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
