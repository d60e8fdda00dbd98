#pragma once
// The blocking HTTPS layer between this computer's Memory and the hosted
// workspace: it knows the site origin, carries the Games sign-in on every
// request, speaks JSON and turns every transport problem into an ApiError.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "hosted/https_client.h"

namespace elvast {

// The request headers of the current Games sign-in (Authorization, then
// X-Elvast-Account), or the reason there are none. Asked before each request.
using SignInHeaders = std::function<std::expected<HeaderList, std::string>()>;

struct WorkspaceRequest {
  std::string method;
  std::string address;  // the full address: the site followed by a client API path
  std::optional<std::string> body{};
  std::optional<std::string> content_type{};
  std::optional<std::string> if_match{};
};

// Status and JSON value of an answer, as the hosted client reads it.
struct WorkspaceAnswer {
  std::uint16_t status = 0;
  Json value;
};

inline constexpr std::chrono::seconds kWorkspaceRequestLimit{120};
// Bodies that a JSON answer may have; a longer one reads as empty.
inline constexpr std::size_t kWorkspaceAnswerTextLimit = 64u << 20;
// A body beyond this is not received at all: the request fails.
inline constexpr std::size_t kWorkspaceBodyLimit = 1u << 30;

class WorkspaceTransport {
 public:
  // Fails with "Fixture certificate: <error>" when the test certificate is not
  // a PEM certificate. With a certificate, that certificate alone is trusted;
  // without, the system's root certificates.
  static std::expected<std::shared_ptr<WorkspaceTransport>, std::string> create(
      std::string_view site_origin, SignInHeaders sign_in, std::optional<std::string> test_certificate_pem,
      std::chrono::milliseconds limit = kWorkspaceRequestLimit);
  ~WorkspaceTransport();
  WorkspaceTransport(const WorkspaceTransport&) = delete;
  WorkspaceTransport& operator=(const WorkspaceTransport&) = delete;

  // The site origin without trailing slashes.
  const std::string& site() const { return site_; }

  // Sends one request and gives back the answer whatever its status; only a
  // missing sign-in (401), a request that cannot be built (503) or a failure to
  // reach the site (503) are errors. Redirects are never followed. Safe to call
  // from several threads at once; idle connections are reused.
  std::expected<HttpResponse, ApiError> send(const WorkspaceRequest& request) const;

 private:
  struct Shared;
  WorkspaceTransport() = default;

  std::string site_;
  SignInHeaders sign_in_;
  std::optional<std::string> certificate_pem_;
  std::chrono::milliseconds limit_{};
  std::unique_ptr<Shared> shared_;
};

// Reads an answer's body as JSON: at most 64 MiB of UTF-8; an empty or blank
// body is {}; anything unreadable is {"error": "The workspace sent an unreadable answer."}.
WorkspaceAnswer read_workspace_answer(const HttpResponse& answer);

}  // namespace elvast
