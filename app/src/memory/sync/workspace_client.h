#pragma once
// The one way sync reaches the Memory of the hosted workspace: the session,
// the signed-in account, JSON requests to the Memory routes, file uploads and
// content downloads. Statuses are the caller's to judge (except the
// session's); only transport failures are errors. Shared by the request
// threads and the sync worker; holds no lock of its own.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "hosted/workspace_transport.h"
#include "memory/sync/workspace_paths.h"

namespace elvast::memory {

struct ContentAnswer {
  std::uint16_t status = 0;
  std::string bytes;
};

// Downloads beyond this are refused whole.
inline constexpr std::size_t kWorkspaceDownloadLimit = 64u << 20;

class WorkspaceClient {
 public:
  virtual ~WorkspaceClient() = default;
  // The session document {id, email, workspace: {name}}; 401, 403 and other
  // statuses become errors.
  virtual std::expected<Json, ApiError> session() = 0;
  // The signed-in account id, without any request; none when nobody is.
  virtual std::optional<std::string> account() = 0;
  // `path` continues the Memory routes as given (nothing is encoded here).
  virtual std::expected<WorkspaceAnswer, ApiError> request_json(std::string_view method, std::string_view path,
                                                                const std::optional<Json>& body,
                                                                const std::optional<std::string>& if_match) = 0;
  virtual std::expected<WorkspaceAnswer, ApiError> upload_blob(std::string_view file_name, std::string_view mime,
                                                               std::string bytes) = 0;
  virtual std::expected<ContentAnswer, ApiError> download_content(std::string_view record_id) = 0;
};

// The client over the hosted transport; `account` reads the Games sign-in.
std::shared_ptr<WorkspaceClient> make_hosted_workspace_client(std::shared_ptr<WorkspaceTransport> transport,
                                                              std::function<std::optional<std::string>()> account);

}  // namespace elvast::memory
