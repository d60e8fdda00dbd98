#pragma once
// The Chat application's API under /elvast/api/chat on the `memory` scheme.
// Routing is a fixed decision on the method, the number of segments and the
// literal words, made before any identifier, query or body is looked at.
#include <optional>
#include <string_view>
#include <vector>

#include "chat/store/service/chat_service.h"
#include "chat/store/tables/chat_job.h"
#include "core/api_error.h"
#include "core/url.h"
#include "shell/window_shell.h"

namespace elvast::chat {

inline constexpr std::string_view kChatApiPrefix = "/elvast/api/chat";

// Whether the path is the Chat API's: exactly the prefix or below it.
bool is_chat_api_path(std::string_view path);

// The answer of a matched route (its handler's error included); none when no
// route matches. `segments` are the path pieces after the prefix, empty ones
// dropped, not percent-decoded.
std::optional<std::expected<HttpResponse, ApiError>> route_chat_api(ChatService& service, std::string_view method,
                                                                    const std::vector<std::string_view>& segments,
                                                                    const Url& url,
                                                                    const shell::SchemeRequest& request);

// Serves one request whose path is the Chat API's; never fails.
HttpResponse serve_chat_api(ChatService& service, const shell::SchemeRequest& request);

// {"error": message} with the error's status.
HttpResponse http_error_json_response(const ApiError& error);

}  // namespace elvast::chat
