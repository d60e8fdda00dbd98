#pragma once
// The preview server's own small HTTP/1.1: one request per connection, a
// bounded head, and a body only by "content-length".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "delivery/runtime/release_server_records.h"

namespace elvast::delivery {

inline constexpr std::size_t kHeadLineLimit = 8192;  // CRLF included
inline constexpr std::size_t kHeadLimit = 32768;
inline constexpr std::size_t kHeaderCountLimit = 99;
inline constexpr std::uint64_t kRequestBodyLimit = 1048576;

// Why a read gave no bytes: the system's error text, or the request's time
// (for one read or for the whole request) ran out.
struct ReceiveFailure {
  std::string reason;
  bool timed_out = false;
};

// Buffered reads of one connection through an 8 KiB buffer. `receive` fills
// the span and gives the bytes read (0 at the peer's end) or why it could
// not: 408 "The request did not arrive in time." when time ran out, else
// 503 with the system's text.
class RequestReader {
 public:
  using Receive = std::function<std::expected<std::size_t, ReceiveFailure>(std::span<char>)>;
  explicit RequestReader(Receive receive) : receive_(std::move(receive)) {}

  // One head line with its CRLF: 431 "Request header is too large." from
  // 8,193 bytes on, 400 "Incomplete request header." when the line does not
  // end in CRLF, 400 "Invalid request header." when it is not UTF-8 or holds
  // a carriage return of its own or a NUL.
  std::expected<std::string, ApiError> read_head_line();
  // Exactly `count` bytes: 400 "Incomplete request body." when the peer ends first.
  std::expected<std::string, ApiError> read_body(std::size_t count);

 private:
  // More bytes into the buffer: false at the peer's end.
  std::expected<bool, ApiError> fill();

  Receive receive_;
  std::string buffer_;
  std::size_t position_ = 0;
};

// One or more ASCII digits after an optional single '+', within 64 bits;
// else 400 "Invalid body length.".
std::expected<std::uint64_t, ApiError> parse_content_length(std::string_view text);

// Reads one request head and body. `port` is the port the connection came in
// on; `head_received` runs once the head is whole, before the body is read.
std::expected<ReleaseRequest, ApiError> parse_http_request(RequestReader& reader, std::uint16_t port,
                                                           const std::function<void()>& head_received = {});

}  // namespace elvast::delivery
