/*
 * Ends a preview server through its handle, turns errors and values into JSON answers, and derives
 * every address from the port through one function, so the page URL and the access list agree on
 * the origin.
 */
#include "delivery/runtime/release_server_records.h"

#include <fmt/format.h>

#include "core/json_writer.h"
#include "delivery/runtime/release_server_threads.h"

namespace elvast::delivery {

void ReleaseServerHandle::stop() {
  // Null after an earlier stop or a move, so stopping again or destroying such a handle does
  // nothing.
  if (threads_) threads_->stop();
  threads_.reset();
}

ReleaseServerHandle& ReleaseServerHandle::operator=(ReleaseServerHandle&& other) noexcept {
  // Without this check, self-assignment would stop the server and drop its threads.
  if (this == &other) return *this;
  stop();
  threads_ = std::move(other.threads_);
  port_ = other.port_;
  return *this;
}

ReleaseResponse release_error_response(const ApiError& error) {
  OrderedJson body{{"error", error.message}, {"status", error.status}};
  auto text = write_json(body);
  // When the JSON cannot be written, the error's status is kept and the body is empty.
  return ReleaseResponse{error.status, std::string(kReleaseJsonType), text ? *text : std::string(), std::nullopt};
}

ReleaseResponse release_json_response(std::uint16_t status, const Json& value) {
  auto text = write_json(value);
  return ReleaseResponse{status, std::string(kReleaseJsonType), text ? *text : std::string(), std::nullopt};
}

std::string release_url(std::uint16_t port) { return release_origin(port) + "/"; }

std::string release_origin(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

std::vector<ReleaseAccess> served_release_access(const ServedReleases& served) {
  std::vector<ReleaseAccess> access;
  // The map is unordered, so the entries come in no fixed order.
  for (const auto& [id, server] : served.servers) access.push_back({release_origin(server.port), server.access_key});
  return access;
}

}  // namespace elvast::delivery
