/*
 * Runs the token reader on one complete answer and on copies with a single member changed or
 * several removed. The same sparse answer style is tried with and without current tokens, which
 * shows where falling back is allowed. Limits are tested on both sides of the edge, and errors are
 * compared whole with the one chatgpt_error builds for the expected code.
 */
#include "chat/chatgpt/token_answer.h"

#include <gtest/gtest.h>

#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/json.h"

namespace elvast::chatgpt {
namespace {

// A small fixed time keeps expiries easy to check: 1000 + 3600 = 4600.
constexpr std::uint64_t kAnsweredAt = 1000;

// Valid on its own, with no current tokens needed. The scope has a double space and a tab, so
// reading it also tests the splitting.
Json answer() {
  return Json{{"token_type", "Bearer"},
              {"access_token", "a2"},
              {"refresh_token", "r2"},
              {"id_token", "i2"},
              {"scope", "openid  resource.invoke\tchatgpt.tokens.use.direct"},
              {"expires_in", 3600}};
}

// Takes the JSON by value, so the caller's answer stays whole and calls can be nested.
Json without(Json value, std::string_view key) {
  value.erase(std::string(key));
  return value;
}

// Adds the member or overwrites the one already there; a nullptr argument stores JSON null, which
// is different from removing it.
Json with(Json value, std::string_view key, Json member) {
  value[std::string(key)] = std::move(member);
  return value;
}

// Its values differ from those in answer() ("r1" against "r2"), so a test can tell which source a
// token came from.
const Tokens kCurrent{"a1", "r1", "i1", {"resource.invoke", "chatgpt.tokens.use.direct"}, 10};

TEST(ReadTokenResponse, ReadsTheAnswerAndStampsItsExpiry) {
  const Tokens tokens = read_token_response(answer(), std::nullopt, kAnsweredAt).value();
  EXPECT_EQ(tokens, (Tokens{"a2", "r2", "i2", {"openid", "resource.invoke", "chatgpt.tokens.use.direct"}, kAnsweredAt + 3600}));
}

TEST(ReadTokenResponse, MissingMembersKeepTheCurrentTokensOnlyOnRefresh) {
  // Leaves only token_type, access_token and expires_in, the members a refresh cannot do without.
  const Json sparse = without(without(without(answer(), "refresh_token"), "id_token"), "scope");
  const Tokens refreshed = read_token_response(sparse, kCurrent, kAnsweredAt).value();
  EXPECT_EQ(refreshed.refresh, "r1");
  EXPECT_EQ(refreshed.id_token, "i1");
  EXPECT_EQ(refreshed.scopes, kCurrent.scopes);
  EXPECT_EQ(refreshed.access, "a2");

  // With no current tokens each of these gaps is an error; a missing scope reports "permission"
  // where the tokens report "identity".
  EXPECT_EQ(read_token_response(without(answer(), "refresh_token"), std::nullopt, kAnsweredAt).error(), chatgpt_error("identity"));
  EXPECT_EQ(read_token_response(without(answer(), "id_token"), std::nullopt, kAnsweredAt).error(), chatgpt_error("identity"));
  EXPECT_EQ(read_token_response(without(answer(), "scope"), std::nullopt, kAnsweredAt).error(), chatgpt_error("permission"));
}

TEST(ReadTokenResponse, RefusesUnusableMembers) {
  struct Case {
    Json answer;
    // The expected error code; empty means the answer must be accepted.
    std::string_view failure;
  };
  // Each row departs from the valid answer in one way, so a refusal can be traced to that member.
  // Pairs such as 65,536 and 65,537 bytes, or 31,536,000 and 31,536,001 seconds, pin the last
  // accepted value and the first refused one.
  const Case cases[] = {
      {with(answer(), "token_type", "mac"), "identity"},
      {with(answer(), "token_type", "BEARER"), ""},
      {with(answer(), "access_token", ""), "identity"},
      {with(answer(), "access_token", "a\tb"), "identity"},
      {with(answer(), "access_token", std::string(65536, 'a')), ""},
      {with(answer(), "access_token", std::string(65537, 'a')), "identity"},
      {with(answer(), "refresh_token", nullptr), "identity"},
      {with(answer(), "scope", Json::array({"resource.invoke"})), "permission"},
      {with(answer(), "scope", "openid chatgpt.tokens.use.direct"), "permission"},
      {with(answer(), "expires_in", 31'536'000), ""},
      {with(answer(), "expires_in", 31'536'001), "identity"},
      {with(answer(), "expires_in", 0), "identity"},
      {with(answer(), "expires_in", -5), "identity"},
      {with(answer(), "expires_in", 3600.5), "identity"},
      {without(answer(), "expires_in"), "identity"},
      {Json::array(), "identity"},
  };
  for (const auto& c : cases) {
    // No current tokens are passed, so no row can succeed by falling back on an old value.
    const auto tokens = read_token_response(c.answer, std::nullopt, kAnsweredAt);
    if (c.failure.empty()) {
      // The dump is cut because some rows hold a token of more than 65,000 characters.
      EXPECT_TRUE(tokens.has_value()) << c.answer.dump().substr(0, 200);
    } else {
      EXPECT_EQ(tokens.error(), chatgpt_error(c.failure)) << c.answer.dump().substr(0, 200);
    }
  }
}

TEST(ReadIdTokenField, NoneWithoutTheMemberAndRefusalForABadOne) {
  // An array simply has no id_token here, whereas read_token_response refuses the same input with
  // "identity".
  EXPECT_EQ(read_id_token_field(Json::array()).value(), std::nullopt);
  EXPECT_EQ(read_id_token_field(Json::object()).value(), std::nullopt);
  EXPECT_EQ(read_id_token_field(Json{{"id_token", std::string(65536, 't')}}).value(), std::string(65536, 't'));
  // Covers both ends of the length limit, wrong JSON types, null and a control character.
  for (const Json& bad : {Json(""), Json(5), Json(nullptr), Json(std::string(65537, 't')), Json("a\tb")}) {
    EXPECT_EQ(read_id_token_field(Json{{"id_token", bad}}).error(), chatgpt_error("identity")) << bad.dump().substr(0, 20);
  }
}

}  // namespace
}  // namespace elvast::chatgpt
