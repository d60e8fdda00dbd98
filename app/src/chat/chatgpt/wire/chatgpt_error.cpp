/*
 * Maps short error codes to an HTTP status and a sentence for the user. Code in the program names
 * its failure directly through chatgpt_error, while a failed service reply goes through
 * chatgpt_error_from_body, which picks a code from the body or the status and then uses the same
 * table. The service's own message text is not used, so the wording shown comes from this table or
 * the general fallback sentence.
 */
#include "chat/chatgpt/wire/chatgpt_error.h"

#include <array>
#include <optional>
#include <utility>

#include "core/json.h"
#include "core/json_member.h"

namespace elvast::chatgpt {
namespace {

// Shared sentences are named once so that codes with the same remedy cannot drift apart in
// wording.
constexpr std::string_view kSignInAgain = "Sign in to this ChatGPT account again.";
constexpr std::string_view kEffort =
    "That reasoning effort is not supported for this ChatGPT request. Choose another effort or use the model default.";
constexpr std::string_view kUsageLimit =
    "This ChatGPT usage limit has been reached. Review usage in ChatGPT Settings or try later.";
constexpr std::string_view kNotCompleted = "ChatGPT could not complete this request. Try again or sign in again.";

// Pairs a code with what the caller receives; the code itself is used only for the lookup and is
// not passed to api_error.
struct Row {
  std::string_view code;
  std::uint16_t status;
  std::string_view sentence;
};

// Searched from the top by exact, case-sensitive match. A code without a row still yields an
// error, the 502 fallback in chatgpt_error, so a misspelt code shows up as the general sentence
// and not as a failure to compile.
constexpr std::array kTable{
    Row{"busy", 409, "Another ChatGPT connection update is in progress. Try again shortly."},
    Row{"model", 400, "Choose a model available to the active ChatGPT account."},
    Row{"limit", 502, "The ChatGPT response exceeded this conversation's size limit."},
    Row{"effort", 400, kEffort},
    Row{"unsupported_value", 400, kEffort},
    Row{"unsupported_parameter", 400, kEffort},
    Row{"expired", 408, "ChatGPT sign-in expired. Start sign-in again."},
    Row{"storage", 503, "The protected ChatGPT connection could not be read or saved."},
    Row{"timeout", 504, "ChatGPT did not finish within the request time limit."},
    Row{"account", 404, "That saved ChatGPT account was not found."},
    Row{"identity", 403,
        "ChatGPT sign-in could not be verified for this account. Its saved registration was not changed."},
    Row{"callback", 400, "The ChatGPT sign-in callback could not be verified. Start sign-in again."},
    Row{"platform", 503, "Native ChatGPT credential protection requires Windows."},
    Row{"cancelled", 409, "The ChatGPT request was cancelled."},
    Row{"truncated", 502, "The ChatGPT stream ended before completion. The turn was not completed."},
    Row{"permission", 403, "Allow this app to use your ChatGPT plan, then sign in again."},
    Row{"incomplete", 502, "ChatGPT returned an incomplete response. The turn was not completed."},
    Row{"invalid_grant", 401, kSignInAgain},
    Row{"invalid_token", 401, kSignInAgain},
    Row{"signin_required", 401, kSignInAgain},
    Row{"access_denied", 403, "ChatGPT sign-in was declined. Continue with ChatGPT to try again."},
    Row{"account_changed", 409,
        "The ChatGPT account selected for this turn has changed. Select the original account and retry."},
    Row{"rate_limit_exceeded", 429, kUsageLimit},
    Row{"subscription_sharing_usage_limit_exceeded", 429, kUsageLimit},
    Row{"subscription_sharing_usage_unavailable", 403,
        "ChatGPT plan usage is unavailable for this app. Review the app's access in ChatGPT Settings."},
};

// The service error codes that decide the sentence whatever the status.
constexpr std::array<std::string_view, 8> kServiceCodes{
    "invalid_grant",        "invalid_token",       "access_denied",
    "unsupported_value",    "rate_limit_exceeded", "unsupported_parameter",
    "subscription_sharing_usage_unavailable", "subscription_sharing_usage_limit_exceeded",
};

// The view points into the JSON string, so the object must outlive it. A value of another type,
// such as a numeric code, is treated as absent.
std::optional<std::string_view> string_member(const Json& object, std::string_view key) {
  const Json* value = json_find_member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

// error.code, else a top-level code, else error itself when it is a string.
std::optional<std::string_view> error_code(const Json& body) {
  if (const Json* error = json_find_member(body, "error")) {
    // An error object without a string code does not end the search; the top-level code is still
    // tried. Both {"error":{"code":"invalid_grant"}} and {"error":"invalid_grant"} give
    // invalid_grant.
    if (auto code = string_member(*error, "code")) return code;
  }
  if (auto code = string_member(body, "code")) return code;
  return string_member(body, "error");
}

}  // namespace

ApiError chatgpt_error(std::string_view code) {
  for (const Row& row : kTable) {
    if (row.code == code) return api_error(row.status, row.sentence);
  }
  // Reached for codes with no row, including the "network" that chatgpt_error_from_body ends with.
  return api_error(502, kNotCompleted);
}

// Goes from the most specific evidence to the least: a known code in the body, then the status,
// then the rejected parameter. The status of the result comes from the table and may differ from
// the one received: a 400 with invalid_grant becomes 401.
ApiError chatgpt_error_from_body(std::uint16_t status, const Json& body) {
  if (auto code = error_code(body)) {
    // Only the listed service codes count, not every row of the table. A body with code "busy" has
    // a row but is not matched here, so the reply is judged by its status instead.
    for (std::string_view known : kServiceCodes) {
      if (*code == known) return chatgpt_error(known);
    }
  }
  // An unknown code or none at all leaves the status to decide: a bare 429 is reported as a usage
  // limit and a bare 401 asks for a new sign-in.
  if (status == 429) return chatgpt_error("rate_limit_exceeded");
  if (status == 403) return chatgpt_error("permission");
  if (status == 401) return chatgpt_error("signin_required");
  if (const Json* error = json_find_member(body, "error")) {
    auto param = string_member(*error, "param");
    // A missing param is an empty optional, which equals neither string, so it falls through.
    // Since the statuses above have already returned, this applies to others, such as a 400 naming
    // "reasoning.effort".
    if (param == "reasoning" || param == "reasoning.effort") return chatgpt_error("effort");
  }
  // Has no row in the table, so the result is 502 with the general "could not complete" sentence.
  return chatgpt_error("network");
}

}  // namespace elvast::chatgpt
