// The messages the program sends to Claude Code, each one line through
// `write_claude_line`.
#include "core/uuid.h"
#include "devices/claude/claude_session.h"

namespace elvast {
namespace {

// Wraps both allowing and denying. The outer "success" only says that the request was answered;
// the decision is the `behavior` inside `response`, so a denial is sent as a "success" too.
// `request_id` must be that of the waiting request.
std::expected<void, ApiError> send_permission_response(ClaudeSession& session, std::string_view request_id,
                                                       Json response) {
  return write_claude_line(
      session, Json{{"type", "control_response"},
                    {"response", Json{{"subtype", "success"}, {"request_id", request_id}, {"response", std::move(response)}}}});
}

std::expected<void, ApiError> send_allow(ClaudeSession& session, std::string_view request_id, Json input) {
  return send_permission_response(session, request_id, Json{{"behavior", "allow"}, {"updatedInput", std::move(input)}});
}

}  // namespace

// Also carries the first prompt, which `start_claude_code` sends through here.
std::expected<void, ApiError> send_claude_user_message(ClaudeSession& session, std::string_view text) {
  return write_claude_line(session, Json{{"type", "user"}, {"message", Json{{"role", "user"}, {"content", text}}}});
}

// Success means that the line was written, not that the turn has ended.
std::expected<void, ApiError> interrupt_claude(ClaudeSession& session) {
  // A failing random source aborts inside new_uuid_string: there is no sound
  // way on without it.
  return write_claude_line(session, Json{{"type", "control_request"},
                                         {"request_id", new_uuid_string()},
                                         {"request", Json{{"subtype", "interrupt"}}}});
}

std::expected<void, ApiError> allow_claude_permission(ClaudeSession& session, const PendingRequest& request,
                                                      const std::optional<Json>& updated_input) {
  // The optional is tested, not its value, so an `updated_input` holding JSON null still replaces
  // the input. It replaces it whole; nothing is merged.
  return send_allow(session, request.request_id, updated_input ? *updated_input : request.input);
}

std::expected<void, ApiError> deny_claude_permission(ClaudeSession& session, std::string_view request_id,
                                                     std::string_view message) {
  return send_permission_response(session, request_id, Json{{"behavior", "deny"}, {"message", message}});
}

std::expected<void, ApiError> answer_claude_question(ClaudeSession& session, const PendingRequest& request,
                                                     const Json& answers) {
  // Checked before anything is written, so after this error the request is still waiting and can
  // be allowed or denied.
  if (!request.input.is_object() && !request.input.is_null()) {
    return std::unexpected(api_error(422, "This question cannot be answered: its input is not an object."));
  }
  // Works on a copy, so the caller's request stays unchanged. A null input with answers
  // {"Color":"red"} is sent as {"answers":{"Color":"red"}}; an object keeps its other members, and
  // an "answers" it already had is replaced.
  Json input = request.input.is_null() ? Json::object() : request.input;
  input["answers"] = answers;
  return send_allow(session, request.request_id, std::move(input));
}

}  // namespace elvast
