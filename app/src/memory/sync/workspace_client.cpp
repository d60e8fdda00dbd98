/*
 * Turns the sync client's calls into HTTP requests under the workspace's client API and hands the
 * answers back. Each method builds an address and a request, sends it through the shared
 * transport, and passes a transport failure on as an error. Only the session call turns statuses
 * into errors; the Memory calls return every status to the caller. Downloads also reword broken
 * transfers and enforce the size limit.
 */
#include "memory/sync/workspace_client.h"

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/try.h"
#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

constexpr std::string_view kClientApi = "/elvast/client/api/";

// The fallback is used only when "error" is absent or not text. An empty text is kept, so
// {"error":""} gives an empty message, while {"error":5} gives the fallback.
std::string error_text_or(const Json& value, std::string_view fallback) {
  const std::string* text = json_text_member(value, "error");
  return text ? *text : std::string(fallback);
}

class HostedWorkspaceClient final : public WorkspaceClient {
 public:
  HostedWorkspaceClient(std::shared_ptr<WorkspaceTransport> transport,
                        std::function<std::optional<std::string>()> account)
      : transport_(std::move(transport)), account_(std::move(account)) {}

  std::expected<Json, ApiError> session() override {
    const auto raw = TRY(transport_->send(WorkspaceRequest{"GET", address("session")}));
    WorkspaceAnswer answer = read_workspace_answer(raw);
    // Only 200 counts as a session; another success status such as 204 would end in the last
    // branch as an error.
    if (answer.status == 200) return std::move(answer.value);
    // Uses a fixed sentence and ignores the body, unlike the branches below, which prefer the
    // workspace's own text.
    if (answer.status == 401) return std::unexpected(api_error(401, "Sign in to your workspace in an Elvast tab first."));
    if (answer.status == 403) {
      return std::unexpected(api_error(403, error_text_or(answer.value, "Your account is waiting for approval.")));
    }
    return std::unexpected(api_error(answer.status, error_text_or(answer.value, "The workspace did not answer.")));
  }

  // An empty callback counts as nobody signed in; calling it unchecked would throw
  // std::bad_function_call.
  std::optional<std::string> account() override { return account_ ? account_() : std::nullopt; }

  std::expected<WorkspaceAnswer, ApiError> request_json(std::string_view method, std::string_view path,
                                                        const std::optional<Json>& body,
                                                        const std::optional<std::string>& if_match) override {
    // The path is inserted as given, so callers must already have encoded any id or query value in
    // it.
    WorkspaceRequest request{std::string(method), memory_address(path)};
    if (body) {
      request.body = json_text(*body);
      request.content_type = "application/json";
    }
    request.if_match = if_match;
    return read_workspace_answer(TRY(transport_->send(request)));
  }

  std::expected<WorkspaceAnswer, ApiError> upload_blob(std::string_view file_name, std::string_view mime,
                                                       std::string bytes) override {
    // Name and type travel in the query, so both are encoded: an "&" in a file name would
    // otherwise start a new parameter. The body is the raw file, hence the generic content type.
    WorkspaceRequest request{"POST", memory_address(fmt::format("blobs?name={}&type={}",
                                                                percent_encode_query_value(file_name),
                                                                percent_encode_query_value(mime)))};
    request.body = std::move(bytes);
    request.content_type = "application/octet-stream";
    return read_workspace_answer(TRY(transport_->send(request)));
  }

  std::expected<ContentAnswer, ApiError> download_content(std::string_view record_id) override {
    auto raw = transport_->send(WorkspaceRequest{"GET", memory_address(fmt::format("records/{}/content?download", percent_encode_query_value(record_id)))});
    if (!raw) {
      // A body that breaks off is a failed download, not an unreachable workspace.
      if (raw.error().status == 503 && raw.error().message.starts_with("The workspace could not be reached (")) {
        const std::string_view message = raw.error().message;
        // The matched prefix is 36 characters long and the closing ")." takes 2, so "The workspace
        // could not be reached (timed out)." leaves "timed out". This depends on the transport's
        // exact wording: if that sentence changes, the prefix above and both numbers must change
        // with it.
        const std::string_view reason = message.substr(36, message.size() - 36 - 2);
        return std::unexpected(api_error(503, fmt::format("The file could not be downloaded ({}).", reason)));
      }
      return std::unexpected(raw.error());
    }
    // Exactly 67,108,864 bytes still pass; one more is refused. The check runs once the transport
    // has returned the whole body, and before the status is looked at.
    if (raw->body.size() > kWorkspaceDownloadLimit) {
      return std::unexpected(api_error(503, "The file could not be downloaded (it is larger than 64 MiB)."));
    }
    // The status goes along with the bytes because the body of a 404, for example, is not the
    // file; the caller has to check it first.
    return ContentAnswer{raw->status, std::move(raw->body)};
  }

 private:
  std::string address(std::string_view path) const { return fmt::format("{}{}{}", transport_->site(), kClientApi, path); }
  std::string memory_address(std::string_view path) const { return address(fmt::format("memory/{}", path)); }

  std::shared_ptr<WorkspaceTransport> transport_;
  std::function<std::optional<std::string>()> account_;
};

}  // namespace


std::shared_ptr<WorkspaceClient> make_hosted_workspace_client(std::shared_ptr<WorkspaceTransport> transport,
                                                              std::function<std::optional<std::string>()> account) {
  return std::make_shared<HostedWorkspaceClient>(std::move(transport), std::move(account));
}

}  // namespace elvast::memory
