#pragma once
// A blocking HTTPS client for the program's plain requests to outside
// services: each request has its own connection settings (limits,
// redirects, the one certificate test mode trusts), and its body can be read
// whole up to a limit or streamed chunk by chunk. Every status is an answer;
// only a request that gets none (name lookup, connection, TLS, time-out,
// too many redirects) fails, with the network library's text.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_source.h"
#include "core/http_headers.h"

namespace elvast {

struct HttpsSettings {
  std::chrono::milliseconds total_limit{30000};
  std::optional<std::chrono::milliseconds> connect_limit;
  // 0: a 3xx is the answer. Followed redirects stay on https, and the
  // request's headers go only to the origin it was written for.
  long max_redirects = 0;
  // With a certificate, that certificate alone is trusted; without, the
  // system's roots.
  std::optional<std::string> trusted_certificate_pem;
};

struct HttpsRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;  // sent as is; the caller names its type
};

struct HttpsAnswer {
  std::uint16_t status = 0;
  std::string body;
  bool body_too_long = false;  // the body passed the limit; `body` is empty then
};

// An answer whose body is read as it arrives.
class HttpsDownload : public ByteSource {
 public:
  virtual std::uint16_t status() const = 0;
};

class HttpsClient {
 public:
  // Fails with the PEM reader's text when the certificate cannot be read.
  static std::expected<HttpsClient, std::string> create(HttpsSettings settings);

  // Sends the request and reads the whole body, up to `body_limit` bytes.
  std::expected<HttpsAnswer, std::string> fetch(const HttpsRequest& request, std::size_t body_limit) const;

  // Sends the request and gives the answer once its status is known; its
  // body is read through the download, with no limit of its own.
  std::expected<std::unique_ptr<HttpsDownload>, std::string> open(const HttpsRequest& request) const;

 private:
  explicit HttpsClient(HttpsSettings settings) : settings_(std::move(settings)) {}
  HttpsSettings settings_;
};

// None when the text holds a PEM certificate, else the reader's error.
std::optional<std::string> pem_certificate_error(const std::string& pem);

}  // namespace elvast
