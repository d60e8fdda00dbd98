/*
 * Feeds sample outputs to classify_claude_failure and compares the code, the message and the next
 * step, then checks the length limit and the JSON form. Several inputs would match more than one
 * rule, so the expected codes also hold the order of the rules in place: moving a rule can break a
 * row here.
 */
#include "chat/provider/provider_failure.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/json_writer.h"

namespace elvast {
namespace {

TEST(ClassifyClaudeFailure, FirstMatchingRuleDecidesTheKind) {
  struct Case {
    std::string_view subtype;
    std::string_view output;
    std::string_view code;
    std::string_view message;
  };
  // Each row holds the subtype, the output, the expected code and the expected message. The
  // subtype error_max_turns appears with three outputs: with the usage limit text the quota rule
  // wins, while with no words or neutral words the subtype decides and the output is left out of
  // the message.
  const Case cases[] = {
      {"error_during_execution", "Invalid API key \u00b7 Please run /login", "claude-sign-in",
       "Invalid API key \u00b7 Please run /login"},
      // 401 comes before the rate limit.
      {"", "HTTP 401 after a rate limit", "claude-sign-in", "HTTP 401 after a rate limit"},
      {"", "OAuth token has expired", "claude-sign-in", "OAuth token has expired"},
      // "oauth" without "expired" is not a sign-in failure.
      {"", "oauth handshake failed", "claude-error", "oauth handshake failed"},
      {"", "listening on port 4010", "claude-sign-in", "listening on port 4010"},
      {"error_max_turns", "Claude AI usage limit reached|1700000000", "claude-quota",
       "Claude AI usage limit reached|1700000000"},
      {"error_max_turns", "", "claude-max-turns", "The agent used its turn budget without finishing."},
      {"error_max_turns", "some words", "claude-max-turns", "The agent used its turn budget without finishing."},
      {"", "Error: model claude-x not found", "claude-model", "Error: model claude-x not found"},
      {"", "the model said hello", "claude-error", "the model said hello"},
      {"start", "spawn claude ENOENT", "claude-missing", "Claude Code was not found on this computer."},
      {"", "", "claude-error", "Claude Code ended the turn with an error."},
      {"exit", "", "claude-exit", "Claude Code ended the turn with an error."},
      {"", "\n\n  first line\r\nsecond line", "claude-error", "first line"},
  };
  for (const auto& c : cases) {
    const ProviderFailure failure = classify_claude_failure(c.subtype, c.output);
    // The output is printed on a mismatch to show which row failed.
    EXPECT_EQ(failure.code, c.code) << c.output;
    EXPECT_EQ(failure.message, c.message) << c.output;
  }
}

TEST(ClassifyClaudeFailure, EmptyDetailsTakeTheFixedSentencesAndActions) {
  // The blank first line is trimmed away, so the second line becomes the message, and it matches
  // because it contains "authentication".
  const ProviderFailure sign_in = classify_claude_failure("", "   \n authentication_error");
  EXPECT_EQ(sign_in.code, "claude-sign-in");
  EXPECT_EQ(sign_in.message, "authentication_error");
  EXPECT_EQ(sign_in.action, "Open a terminal, run `claude`, and sign in with /login. Then resume the job.");

  // The detail is the first line only: when the words sit on a later line
  // the first line is still the message.
  const ProviderFailure quota = classify_claude_failure("", "Request failed\nstatus 429");
  EXPECT_EQ(quota.code, "claude-quota");
  EXPECT_EQ(quota.message, "Request failed");
  EXPECT_EQ(quota.action,
            "Wait for the limit to reset (the job shows when), or raise the plan's limit. Then resume the job.");
}

TEST(ClassifyClaudeFailure, DetailIsCutAfterThreeHundredCharacters) {
  const std::string ascii(500, 'x');
  // The letters match no rule and the subtype is empty, so the last return gives the cut detail as
  // the message.
  EXPECT_EQ(classify_claude_failure("", ascii).message, std::string(300, 'x'));

  // Each of these characters takes two bytes in UTF-8, 800 bytes in all. A limit counted in bytes
  // would keep 150 characters; the limit counts characters and keeps 300.
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\u00e9";
  const std::string message = classify_claude_failure("", wide).message;
  EXPECT_EQ(message.size(), 600u);  // 300 two-byte characters, none split
}

TEST(ProviderFailureJson, HasExactlyTheThreeMembersInKeyOrder) {
  // The struct is filled in the order code, message, action, while the expected text has its keys
  // in alphabetical order.
  const Json json = provider_failure_to_json({"claude-quota", "Limit.", "Wait."});
  EXPECT_EQ(write_json(json).value(), R"({"action":"Wait.","code":"claude-quota","message":"Limit."})");
}

}  // namespace
}  // namespace elvast
