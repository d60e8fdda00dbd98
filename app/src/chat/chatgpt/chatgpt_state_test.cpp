/*
 * Pins the exact saved text of a State, the rules for reading it back, and the choice of the
 * active account. The cases build State values in memory or hand literal JSON to the parser, so no
 * file, lock or service takes part. Failures are compared as whole errors with the one
 * chatgpt_error builds for a code.
 */
#include "chat/chatgpt/chatgpt_state.h"

#include <gtest/gtest.h>

#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/json.h"

namespace elvast::chatgpt {
namespace {

// The values are positional, so they depend on the member order of Account and Tokens. Two
// accounts made here differ only in their id; even the generation is the same.
Account signed_in(std::string id) {
  return Account{std::move(id), "Person", "https://issuer", "sub", "client_1", "gen", false,
                 Tokens{"a", "r", "i", {"resource.invoke"}, 100}};
}

TEST(ChatgptState, WrittenTextHasEveryKeyInTheStoredOrder) {
  State state = new_chatgpt_state();
  // A fixed host makes the whole text comparable, since a new state's own host is known here only
  // by its prefix and length.
  state.host = "urn:uuid:00000000-0000-4000-8000-000000000000";
  state.accounts.push_back(signed_in("a1"));
  Account signed_out = signed_in("a2");
  signed_out.tokens.reset();
  state.accounts.push_back(signed_out);
  // The comparison is character by character, so key order and spacing count. Unset optionals
  // (active, tokens, pending, error) must appear as null instead of being left out.
  EXPECT_EQ(chatgpt_state_text(state).value(),
            R"({"version":1,"host":"urn:uuid:00000000-0000-4000-8000-000000000000","active":null,"accounts":[)"
            R"({"id":"a1","label":"Person","issuer":"https://issuer","subject":"sub","client":"client_1","generation":"gen",)"
            R"("disabled":false,"tokens":{"access":"a","refresh":"r","id_token":"i","scopes":["resource.invoke"],"expires":100}},)"
            R"({"id":"a2","label":"Person","issuer":"https://issuer","subject":"sub","client":"client_1","generation":"gen",)"
            R"("disabled":false,"tokens":null}],"pending":null,"signin_state":"idle","error":null})");
}

TEST(ChatgptState, ReadsBackWhatItWritesAndDropsUnknownKeys) {
  State state = new_chatgpt_state();
  EXPECT_TRUE(state.host.starts_with("urn:uuid:"));
  // 9 is the length of "urn:uuid:" and 36 that of a UUID written with its hyphens.
  EXPECT_EQ(state.host.size(), 9u + 36u);
  state.accounts.push_back(signed_in("a1"));
  state.active = "a1";
  state.pending = Pending{"p", 600, "https://x"};
  state.signin_state = "pending";
  EXPECT_EQ(parse_chatgpt_state(chatgpt_state_text(state).value()).value(), state);

  // Besides the unknown "later", this text leaves out active and error, gives pending only two of
  // its three members and ends in a space. All of that is accepted, whereas the "x" after the text
  // in the next test is not.
  const auto extra = parse_chatgpt_state(
      R"({"version":1,"host":"h","accounts":[],"signin_state":"idle","later":{"x":[1]},"pending":{"id":"p","expires":5}} )");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->pending, (Pending{"p", 5, ""}));
  EXPECT_EQ(chatgpt_state_text(*extra)->find("later"), std::string::npos);
}

TEST(ChatgptState, ReadingRulesRefuseTheWholeText) {
  const std::string tail = R"(,"host":"h","accounts":[],"signin_state":"idle"})";
  const std::string account =
      R"({"id":"a","label":"l","issuer":"i","subject":"s","client":"c","generation":"g")";
  // Each entry breaks one rule: a negative, fractional or too large version (4294967296 is 2^32,
  // one more than 32 unsigned bits hold), a repeated key, text after the end, a null host, missing
  // accounts, an account without "disabled", a pending attempt without "expires", and a scope that
  // is not a string.
  const std::string refused[] = {
      R"({"version":-1)" + tail,
      R"({"version":1.5)" + tail,
      R"({"version":4294967296)" + tail,
      R"({"version":1,"version":1)" + tail,
      R"({"version":1)" + tail + "x",
      R"({"version":1,"host":null,"accounts":[],"signin_state":"idle"})",
      R"({"version":1,"host":"h","signin_state":"idle"})",
      R"({"version":1,"host":"h","accounts":[)" + account + R"(}],"signin_state":"idle"})",
      R"({"version":1,"host":"h","accounts":[],"pending":{"id":"p"},"signin_state":"idle"})",
      R"({"version":1,"host":"h","accounts":[)" + account +
          R"(,"disabled":false,"tokens":{"access":"a","refresh":"r","id_token":"i","scopes":[1],"expires":1}}],"signin_state":"idle"})",
  };
  for (const std::string& text : refused) EXPECT_EQ(parse_chatgpt_state(text).error(), chatgpt_error("storage")) << text;

  // An account without tokens is signed out; "version" 2 still parses (the file reader refuses it).
  const auto without_tokens = parse_chatgpt_state(R"({"version":2,"host":"h","accounts":[)" + account +
                                                  R"(,"disabled":true}],"signin_state":"idle"})");
  ASSERT_TRUE(without_tokens.has_value());
  EXPECT_FALSE(without_tokens->accounts.at(0).tokens.has_value());
  EXPECT_EQ(without_tokens->version, 2u);
}

TEST(ChatgptState, ActiveAccountMustBeSignedInAndNotDisabled) {
  State state = new_chatgpt_state();
  state.accounts = {signed_in("a1"), signed_in("a2")};
  // Saved, signed-in accounts are not enough: until state.active names one, there is no active
  // account.
  EXPECT_EQ(active_chatgpt_account(state).error(), chatgpt_error("signin_required"));
  state.active = "a1";
  EXPECT_EQ(active_chatgpt_account(state)->id, "a1");
  // A copy, not a reference, because the steps below change the account in the state and compare
  // it with how it was.
  const Account copy = *active_chatgpt_account(state);
  EXPECT_TRUE(account_still_current(state, copy));

  state.accounts[0].disabled = true;
  EXPECT_EQ(active_chatgpt_account(state).error(), chatgpt_error("signin_required"));
  EXPECT_FALSE(account_still_current(state, copy));
  state.accounts[0].disabled = false;
  // The id still matches and the account is enabled again, so the new generation alone makes the
  // copy outdated.
  state.accounts[0].generation = "new";
  EXPECT_FALSE(account_still_current(state, copy));
  state.accounts[0].tokens.reset();
  EXPECT_EQ(active_chatgpt_account(state).error(), chatgpt_error("signin_required"));

  // "active" follows state.active and "signedIn" follows the tokens, so a1 is listed as active
  // though signed out, and a2 the other way round.
  EXPECT_EQ(chatgpt_accounts_json(state),
            Json::array({Json{{"id", "a1"}, {"label", "Person"}, {"signedIn", false}, {"active", true}},
                         Json{{"id", "a2"}, {"label", "Person"}, {"signedIn", true}, {"active", false}}}));
}

}  // namespace
}  // namespace elvast::chatgpt
