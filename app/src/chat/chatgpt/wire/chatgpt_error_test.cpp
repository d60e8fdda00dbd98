/*
 * Pins the failures that chatgpt_error gives for single codes and the order in which
 * chatgpt_error_from_body looks for a reason. The first test looks codes up directly; the second
 * feeds pairs of status and body and compares the whole ApiError. Some rows expect chatgpt_error
 * of another code, which ties a status to the same failure as that code.
 */
#include "chat/chatgpt/wire/chatgpt_error.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace elvast::chatgpt {
namespace {

constexpr std::string_view kSignInAgain = "Sign in to this ChatGPT account again.";
constexpr std::string_view kNotCompleted = "ChatGPT could not complete this request. Try again or sign in again.";
constexpr std::string_view kUsageLimit =
    "This ChatGPT usage limit has been reached. Review usage in ChatGPT Settings or try later.";
constexpr std::string_view kEffort =
    "That reasoning effort is not supported for this ChatGPT request. Choose another effort or use the model default.";

TEST(ChatgptError, CodesAreComparedExactlyAndUnknownOnesAreTheDefault) {
  EXPECT_EQ(chatgpt_error("busy"), api_error(409, "Another ChatGPT connection update is in progress. Try again shortly."));
  EXPECT_EQ(chatgpt_error("expired"), api_error(408, "ChatGPT sign-in expired. Start sign-in again."));
  EXPECT_EQ(chatgpt_error("invalid_token"), api_error(401, kSignInAgain));
  EXPECT_EQ(chatgpt_error("subscription_sharing_usage_limit_exceeded"), api_error(429, kUsageLimit));
  EXPECT_EQ(chatgpt_error("network"), api_error(502, kNotCompleted));
  // Differs from "busy" only in case, so it must miss the table.
  EXPECT_EQ(chatgpt_error("Busy"), api_error(502, kNotCompleted));
  EXPECT_EQ(chatgpt_error(""), api_error(502, kNotCompleted));
}

TEST(ChatgptErrorFromBody, KnownCodeWinsThenStatusThenRejectedParameter) {
  struct Case {
    std::uint16_t status;
    Json body;
    ApiError expected;
  };
  // A known code wins even with status 200. With an unknown code the status decides, so 403 with
  // `forbidden` gives the permission failure. Where neither settles it, a rejected `reasoning`
  // parameter gives the effort failure, while `model` falls through to the default.
  const Case cases[] = {
      {500, Json{{"error", {{"code", "rate_limit_exceeded"}}}}, api_error(429, kUsageLimit)},
      {400, Json{{"error", "invalid_grant"}}, api_error(401, kSignInAgain)},
      {200, Json{{"error", "invalid_token"}}, api_error(401, kSignInAgain)},
      {400, Json{{"code", "access_denied"}}, chatgpt_error("access_denied")},
      // An error object's code comes before a top-level one.
      {400, Json{{"error", {{"code", "other"}}}, {"code", "invalid_grant"}}, api_error(502, kNotCompleted)},
      {429, Json(nullptr), api_error(429, kUsageLimit)},
      {403, Json{{"error", {{"code", "forbidden"}}}}, chatgpt_error("permission")},
      {401, Json("<html>"), api_error(401, kSignInAgain)},
      {400, Json{{"error", {{"code", "bad"}, {"param", "reasoning.effort"}}}}, api_error(400, kEffort)},
      {400, Json{{"error", {{"param", "reasoning"}}}}, api_error(400, kEffort)},
      {400, Json{{"error", {{"param", "model"}}}}, api_error(502, kNotCompleted)},
      {500, Json(nullptr), api_error(502, kNotCompleted)},
  };
  for (const auto& c : cases) EXPECT_EQ(chatgpt_error_from_body(c.status, c.body), c.expected) << c.body.dump();
}

}  // namespace
}  // namespace elvast::chatgpt
