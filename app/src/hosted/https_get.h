#pragma once
// One blocking HTTPS GET with its body streamed to the caller: for feeds and
// downloads, where the caller watches the bytes arrive and may drop the
// request at any moment.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elvast {

struct HttpsGet {
  std::string address;  // must be https
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string user_agent;
  std::chrono::milliseconds limit{120'000};  // the whole request, body included
  // Trusted besides the system's root certificates (test mode).
  std::optional<std::string> extra_root_pem;
  // Each chunk of a 2xx body as it arrives, with the size the answer
  // announced (its Content-Length when that is a plain decimal number). The
  // chunks are not kept unless `keep_body` is set.
  std::function<void(std::string_view chunk, std::optional<std::uint64_t> announced)> on_chunk{};
  bool keep_body = true;
  // The largest 2xx body accepted; a longer one (announced or received)
  // fails the request with Kind::too_large. None: no bound.
  std::optional<std::uint64_t> max_body_bytes{};
  // Asked before the request starts and then at least every `stop_poll`;
  // true drops the request at once.
  std::function<bool()> should_stop{};
  std::chrono::milliseconds stop_poll{100};
};

// Named apart from the client's own answer: both are linked into one program.
struct HttpsGetAnswer {
  std::uint16_t status = 0;
  std::string status_text;  // "404 Not Found": the status with its standard reason
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // a 2xx body when kept; nothing is read of any other
};

struct HttpsFailure {
  enum class Kind { stopped, timed_out, not_connected, too_large, other };
  Kind kind = Kind::other;
  std::string message;  // the client's own description
};

// Sends the request and reads the answer, following up to 10 redirects to
// https addresses. An answer outside 2xx is not a failure: it comes back with
// its status and without its body.
std::expected<HttpsGetAnswer, HttpsFailure> https_get(const HttpsGet& request);

}  // namespace elvast
