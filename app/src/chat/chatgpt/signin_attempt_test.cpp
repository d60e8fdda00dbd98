/*
 * Checks the sign-in strings against fixed inputs. The address tests parse the query back into
 * names to check order, then search the raw text for values whose encoding matters. Random tokens
 * have no fixed expected value, so they are checked by length, alphabet and the version bits left
 * by their UUIDs.
 */
#include "chat/chatgpt/signin_attempt.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/form_urlencoded.h"

namespace elvast::chatgpt {
namespace {

// The tests expect the first origin before /api/accounts/authorize and the second, with /v1 added,
// as the resource.
const ChatgptServices kServices{"https://accounts.test", "https://models.test", "elvast_desktop_agent", std::nullopt};

// Has no hint, so it stands for a first sign-in; a test that needs a re-sign-in sets the hint on
// its own copy.
SigninAttempt attempt() {
  return SigninAttempt{"id", "st", "no", "verifier", "http://127.0.0.1:4000/auth/callback", std::nullopt, 600};
}

// Keeps the order of the query and drops the values. Without a "?", find gives npos, adding 1
// wraps to 0, and the whole address is parsed.
std::vector<std::string> names_of(const std::string& address) {
  std::vector<std::string> names;
  for (const auto& [name, value] : parse_form_urlencoded(address.substr(address.find('?') + 1))) names.push_back(name);
  return names;
}

TEST(SigninAttempt, RandomTokensAreFortyThreeUrlSafeCharactersFromTwoUuids) {
  const std::string token = random_token();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  const std::string bytes = base64url_decode(token).value();
  // A UUID holds its version in the high half of byte 6. The second UUID starts at byte 16, so its
  // version is in byte 16 + 6 = 22.
  EXPECT_EQ(bytes[6] & 0xf0, 0x40);   // version 4, first UUID
  EXPECT_EQ(bytes[22] & 0xf0, 0x40);  // version 4, second UUID
  // Two calls must differ, which a token built from constant bytes would fail.
  EXPECT_NE(random_token(), token);
}

TEST(SigninAttempt, ChallengeIsTheBase64UrlOfTheVerifiersDigest) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SigninAttempt, AuthorizeAddressCarriesItsPairsInOrder) {
  const std::string address = chatgpt_authorize_url(attempt(), "urn:uuid:h", kServices).value();
  EXPECT_TRUE(address.starts_with("https://accounts.test/api/accounts/authorize?client_id=elvast_desktop_agent&"))
      << address;
  EXPECT_EQ(names_of(address),
            (std::vector<std::string>{"client_id", "ext_agent_host_id", "response_type", "redirect_uri", "scope",
                                      "resource", "state", "nonce", "code_challenge_method", "code_challenge",
                                      "agent_name_hint"}));
  // Form encoding writes a space as "+", so the six scopes appear joined by plus signs.
  EXPECT_NE(address.find("&scope=openid+profile+email+offline_access+resource.invoke+chatgpt.tokens.use.direct&"),
            std::string::npos);
  EXPECT_NE(address.find("&resource=https%3A%2F%2Fmodels.test%2Fv1&"), std::string::npos);
  EXPECT_NE(address.find("&code_challenge=" + pkce_challenge("verifier") + "&agent_name_hint=Elvast"), std::string::npos);

  SigninAttempt again = attempt();
  // Only the client, "client_9", reaches the address from this account; it replaces the client id
  // in kServices.
  again.hint = Account{"a", "l", "i", "s", "client_9", "g", false, std::nullopt};
  const std::string resign = chatgpt_authorize_url(again, "urn:uuid:h", kServices).value();
  EXPECT_TRUE(resign.starts_with("https://accounts.test/api/accounts/authorize?client_id=client_9&"));
  // Ten names are the eleven of a first sign-in less agent_name_hint.
  EXPECT_EQ(names_of(resign).size(), 10u);
  EXPECT_EQ(resign.find("agent_name_hint"), std::string::npos);

  ChatgptServices broken = kServices;
  // The origin is the start of the authorize address, so spoiling it makes the address fail to
  // parse before any pair is built.
  broken.accounts_origin = "not a url";
  EXPECT_EQ(chatgpt_authorize_url(attempt(), "h", broken).error().status, 400);
}

TEST(SigninAttempt, PageSaysHowItWentInPlainText) {
  const std::string page = signin_page(true);
  // 63 is the byte length of the connected sentence checked below.
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
                               "Referrer-Policy: no-referrer\r\nContent-Security-Policy: default-src 'none'; "
                               "frame-ancestors 'none'\r\nConnection: close\r\nContent-Length: 63\r\n\r\n"))
      << page;
  EXPECT_TRUE(page.ends_with("\r\n\r\nChatGPT connected. You can close this tab and return to Elvast."));
  EXPECT_TRUE(signin_page(false).starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_TRUE(signin_page(false).ends_with("ChatGPT was not connected. Return to Elvast to try again."));
}

}  // namespace
}  // namespace elvast::chatgpt
