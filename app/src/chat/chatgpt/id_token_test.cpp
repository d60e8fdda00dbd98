/*
 * Exercises the id_token check and the account id, label and comparison built on it. The token
 * tests start from one good set of claims, alter it through with(), have a Signer sign the result
 * and verify it against that signer's key set at a fixed time, so a refusal comes from the altered
 * part alone. Two tests assemble tokens by hand, since they need signatures the Signer does not
 * make. The account tests skip tokens and fill in an Identity directly.
 */
#include "chat/chatgpt/id_token.h"

#include <gtest/gtest.h>

#include <openssl/hmac.h>

#include "chat/chatgpt/test_rs256_signer.h"
#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/base64.h"
#include "core/sha256.h"

namespace elvast::chatgpt {
namespace {

// Every time in these tests is an offset from this moment, so the results do not depend on the
// real clock.
constexpr std::uint64_t kCheckedAt = 1'700'000'000;
constexpr std::string_view kIssuer = "https://accounts.test";
constexpr std::string_view kClient = "client_7";

using Signer = testing::Rs256Signer;

// Without a kid the member is left out altogether, not set to null.
Json header(std::string_view alg, std::optional<std::string_view> kid) {
  Json value{{"alg", alg}};
  if (kid) value["kid"] = *kid;
  return value;
}

// Satisfies every rule of kCheck, with one audience and no azp; each case below bends it.
Json claims() {
  return Json{{"iss", kIssuer}, {"sub", "person"}, {"aud", kClient}, {"exp", kCheckedAt + 3600}, {"iat", kCheckedAt},
              {"nonce", "n1"},  {"email", "p@example.com"}};
}

// A null in the changes removes the claim, so a case can test absence; for that reason it cannot
// set a claim to a JSON null.
Json with(Json base, const Json& changes) {
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) {
      base.erase(key);
    } else {
      base[key] = value;
    }
  }
  return base;
}

// IdTokenCheck holds views, which is fine for a global here because they all point at string
// literals.
const IdTokenCheck kCheck{kIssuer, kClient, "n1", kCheckedAt};

TEST(VerifyIdToken, AcceptsAGoodTokenAndReadsItsClaims) {
  const Signer signer;
  const auto identity = verify_id_token(signer.sign(claims()), signer.key_set(), kCheck);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->iss, kIssuer);
  EXPECT_EQ(identity->sub, "person");
  EXPECT_EQ(identity->email, "p@example.com");
  EXPECT_EQ(identity->nonce, "n1");
  // A refresh checks no nonce.
  EXPECT_TRUE(verify_id_token(signer.sign(with(claims(), {{"nonce", nullptr}})), signer.key_set(),
                              {kIssuer, kClient, std::nullopt, kCheckedAt})
                  .has_value());
}

TEST(VerifyIdToken, ClaimRulesWithTheirLeeway) {
  const Signer signer;
  struct Case {
    Json changes;
    bool accepted;
  };
  // The time cases stand on both sides of the 5 seconds: exp at 5 before the check gives exp + 5
  // equal to now and passes, while 6 before falls one short. The two-audience list fails without
  // azp and passes with it, whereas a list of one needs none. The issuer with a trailing slash
  // shows that origins are compared exactly. The wrongly typed e-mail shows that an optional claim
  // must still have the right type.
  const Case cases[] = {
      {{{"exp", kCheckedAt - 4}}, true},
      {{{"exp", kCheckedAt - 5}}, true},
      {{{"exp", kCheckedAt - 6}}, false},
      {{{"iat", kCheckedAt + 5}}, true},
      {{{"iat", kCheckedAt + 6}}, false},
      {{{"nbf", kCheckedAt + 6}}, false},
      {{{"nbf", kCheckedAt + 5}}, true},
      {{{"aud", Json::array({kClient, "other"})}}, false},
      {{{"aud", Json::array({kClient, "other"})}, {"azp", kClient}}, true},
      {{{"aud", Json::array({kClient})}}, true},
      {{{"aud", "other"}}, false},
      {{{"azp", "other"}}, false},
      {{{"iss", "https://accounts.test/"}}, false},
      {{{"sub", ""}}, false},
      {{{"sub", std::string(1024, 's')}}, true},
      {{{"sub", std::string(1025, 's')}}, false},
      {{{"nonce", "n2"}}, false},
      {{{"nonce", nullptr}}, false},
      {{{"iat", nullptr}}, false},
      {{{"exp", "soon"}}, false},
      {{{"email", 5}}, false},
  };
  for (const auto& c : cases) {
    const auto identity = verify_id_token(signer.sign(with(claims(), c.changes)), signer.key_set(), kCheck);
    // All refusals look alike to the caller, so the printed changes are what tells a failing case
    // apart.
    EXPECT_EQ(identity.has_value(), c.accepted) << c.changes.dump();
    if (!c.accepted && !identity) {
      EXPECT_EQ(identity.error(), chatgpt_error("identity"));
    }
  }
}

TEST(VerifyIdToken, OnlyRs256SignaturesByTheNamedPublishedKey) {
  const Signer signer;
  // Because the key ids are equal, the lookup finds a key and the refusal has to come from the
  // signature.
  const Signer stranger;  // same key id, another key
  const std::string good = signer.sign(claims());
  const Json without_kid = header("RS256", std::nullopt);
  const Json other_kid = header("RS256", "k2");
  EXPECT_FALSE(verify_id_token(signer.sign(claims(), &without_kid), signer.key_set(), kCheck).has_value());
  EXPECT_FALSE(verify_id_token(signer.sign(claims(), &other_kid), signer.key_set(), kCheck).has_value());
  EXPECT_FALSE(verify_id_token(good, stranger.key_set(), kCheck).has_value());
  // An empty object has no "keys" list, which counts as a set without a matching key.
  EXPECT_FALSE(verify_id_token(good, Json::object(), kCheck).has_value());
  // The added dot makes four parts; the three original ones are still intact.
  EXPECT_FALSE(verify_id_token(good + ".x", signer.key_set(), kCheck).has_value());
  // One byte over the limit, refused before the text is even searched for dots.
  EXPECT_FALSE(verify_id_token(std::string(kIdTokenLimit + 1, 'a'), signer.key_set(), kCheck).has_value());

  // An HS256 token whose secret is the published key's text.
  const std::string input = base64url_encode(header("HS256", "k1").dump()) + "." +
                            base64url_encode(claims().dump());
  // The signature is a correct HMAC under a secret anyone can read. The token must fail because
  // its header names HS256, before any key is chosen.
  const std::string secret = signer.key_set().dump();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &size);
  const std::string forged = input + "." + base64url_encode(std::string(reinterpret_cast<char*>(mac), size));
  EXPECT_FALSE(verify_id_token(forged, signer.key_set(), kCheck).has_value());

  // A changed payload under the old signature.
  const auto dot = good.find('.');
  const auto second = good.find('.', dot + 1);
  // Header and signature are the original texts and only the middle part is new, so the signed
  // text no longer matches.
  const std::string tampered =
      good.substr(0, dot + 1) + base64url_encode(with(claims(), {{"sub", "other"}}).dump()) + good.substr(second);
  EXPECT_FALSE(verify_id_token(tampered, signer.key_set(), kCheck).has_value());
}

// A header may make an extension critical; none is understood here.
TEST(VerifyIdToken, CriticalHeaderExtensionsAreRefused) {
  const Signer signer;
  // The mere presence of crit is enough: a list naming members the header really has, an empty
  // list and a value that is no list are all refused.
  for (const Json& crit : {Json::array({"exp"}), Json::array(), Json::array({"b64"}), Json("b64")}) {
    Json with_crit = header("RS256", "k1");
    with_crit["crit"] = crit;
    with_crit["exp"] = kCheckedAt + 60;
    with_crit["b64"] = true;
    EXPECT_FALSE(verify_id_token(signer.sign(claims(), &with_crit), signer.key_set(), kCheck).has_value()) << crit;
  }
  // The same b64 member without crit is an ordinary unknown header member and is ignored.
  Json plain = header("RS256", "k1");
  plain["b64"] = true;
  EXPECT_TRUE(verify_id_token(signer.sign(claims(), &plain), signer.key_set(), kCheck).has_value());
}

// With a public exponent of 1 a signature is its own value: anyone who can
// change the key set signs any token, no private key needed.
TEST(VerifyIdToken, AKeyWhoseExponentIsOneVerifiesNothing) {
  const std::string input = base64url_encode(header("RS256", "forged").dump()) + "." + base64url_encode(claims().dump());
  // The PKCS #1 v1.5 encoding of the input's SHA-256 digest, 256 bytes.
  const std::string digest_info("\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19);
  // The zero byte ends the padding. With 19 bytes of prefix and 32 of digest the tail is 52 bytes,
  // which leaves 256 - 2 - 52 = 202 bytes of 0xff.
  const std::string tail = std::string(1, '\0') + digest_info + sha256_digest(input);
  const std::string encoded = std::string("\x00\x01", 2) + std::string(256 - 2 - tail.size(), '\xff') + tail;
  // Size and parity satisfy the modulus rules, so only the exponent rule is left to refuse this
  // key.
  std::string modulus(256, '\0');  // 2^2047 + 1: odd, 2048 bits, above every such encoding
  modulus.front() = '\x80';
  modulus.back() = '\x01';
  const Json forged_keys{{"keys", Json::array({Json{{"kty", "RSA"}, {"kid", "forged"}, {"use", "sig"},
                                                     {"n", base64url_encode(modulus)}, {"e", base64url_encode("\x01")}}})}};
  // The encoded block itself is sent as the signature: raised to the power 1 and below the
  // modulus, it comes back unchanged.
  EXPECT_FALSE(verify_id_token(input + "." + base64url_encode(encoded), forged_keys, kCheck).has_value());
}

// The quote in the subject shows that the digest is taken over escaped JSON text, and the expected
// text has no spaces.
TEST(ChatgptAccount, IdIsTheDigestOfTheCompactTriple) {
  Identity identity;
  identity.iss = kIssuer;
  identity.sub = "per\"son";
  EXPECT_EQ(chatgpt_account_id(identity, kClient), sha256_hex(R"(["https://accounts.test","per\"son","client_7"])"));
}

// Blank counts as no e-mail, and 160 bytes is the last length accepted; at 161 the name takes
// over. U+0085 is a control character outside ASCII, so the check has to look at characters and
// not at single bytes.
TEST(ChatgptAccount, LabelPrefersAUsableEmailThenName) {
  const std::string id = "0123456789abcdef";
  auto label = [&](std::optional<std::string> email, std::optional<std::string> name) {
    Identity identity;
    identity.email = std::move(email);
    identity.name = std::move(name);
    return chatgpt_account_label(identity, id);
  };
  EXPECT_EQ(label(" p@example.com ", "P"), "p@example.com \u00b7 01234567");
  EXPECT_EQ(label("   ", std::nullopt), "ChatGPT account 01234567");
  EXPECT_EQ(label("   ", "Pat"), "Pat \u00b7 01234567");
  EXPECT_EQ(label(std::string(160, 'e'), "Pat"), std::string(160, 'e') + " \u00b7 01234567");
  EXPECT_EQ(label(std::string(161, 'e'), "Pat"), "Pat \u00b7 01234567");
  EXPECT_EQ(label("a\u0085b", std::nullopt), "ChatGPT account 01234567");
}

TEST(ChatgptAccount, IdentityCheckComparesIssuerSubjectAndClient) {
  Identity identity;
  identity.iss = kIssuer;
  identity.sub = "person";
  // Only the issuer, subject and client take part in the comparison; the other values are fillers.
  const Account account{"id", "l", std::string(kIssuer), "person", std::string(kClient), "g", false, std::nullopt};
  EXPECT_TRUE(check_account_identity(account, identity, kClient).has_value());
  // The identity has no audience here, so the mismatch is found between the account and the client
  // passed in.
  EXPECT_EQ(check_account_identity(account, identity, "client_8").error(), chatgpt_error("identity"));
  identity.sub = "someone";
  EXPECT_EQ(check_account_identity(account, identity, kClient).error(), chatgpt_error("identity"));
}

}  // namespace
}  // namespace elvast::chatgpt
