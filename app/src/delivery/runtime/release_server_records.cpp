#include "delivery/runtime/release_server_records.h"

#include <fmt/format.h>

#include "core/json_writer.h"

namespace elvast::delivery {

void ReleaseServerHandle::stop() {
  if (stop_) stop_->store(true);
  if (accept_thread_.joinable()) accept_thread_.join();
}

ReleaseServerHandle& ReleaseServerHandle::operator=(ReleaseServerHandle&& other) noexcept {
  if (this == &other) return *this;
  stop();
  stop_ = std::move(other.stop_);
  accept_thread_ = std::move(other.accept_thread_);
  port_ = other.port_;
  return *this;
}

ReleaseResponse release_error_response(const ApiError& error) {
  OrderedJson body{{"error", error.message}, {"status", error.status}};
  auto text = write_json(body);
  return ReleaseResponse{error.status, std::string(kReleaseJsonType), text ? *text : std::string(), std::nullopt};
}

ReleaseResponse release_json_response(std::uint16_t status, const Json& value) {
  auto text = write_json(value);
  return ReleaseResponse{status, std::string(kReleaseJsonType), text ? *text : std::string(), std::nullopt};
}

std::string release_url(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/", port); }

}  // namespace elvast::delivery
