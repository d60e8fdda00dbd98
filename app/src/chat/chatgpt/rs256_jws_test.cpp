/*
 * Runs the signature check on published example tokens, so the verdict rests on signatures made
 * elsewhere and not on a signer of this program. One table pairs each token with a key set and the
 * expected outcome. Most rows keep the same good token and change one member of its key through
 * cookbook_key, which ties a refusal to that member. Accepted rows also compare the payload byte
 * for byte.
 */
#include "chat/chatgpt/rs256_jws.h"

#include <gtest/gtest.h>

namespace elvast::chatgpt {
namespace {

// The published examples of JSON Web Signature (RFC 7515 appendix A.2) and
// of the JOSE cookbook (RFC 7520 sections 3.3, 4.1 and 4.2), as they stand.
constexpr std::string_view kCookbookKeyModulus =
    "n4EPtAOCc9AlkeQHPzHStgAbgs7bTZLwUBZdR8_KuKPEHLd4rHVTeT-O-XV2jRojdNhxJWTDvNd7nqQ0VEiZQHz_AJmSCpMaJMRBSFKrKb2wqV"
    "wGU_NsYOYL-QtiWN2lbzcEe6XC0dApr5ydQLrHqkHHig3RBordaZ6Aj-oBHqFEHYpPe7Tpe-OfVfHd1E6cS6M1FZcD1NNLYD5lFHpPI9bTwJlsde"
    "3uhGqC0ZCuEHg8lhzwOHrtIQbS0FVbb9k3-tVTU4fg_3L_vniUFAKwuCLqKnS2BYwdq_mzSnbLY7h_qixoR7jig3__kRhuaxwUkRz5iaiQkqgc5g"
    "HdrNP5zw";
// Plain prose and not JSON: this layer returns whatever bytes were signed and leaves their meaning
// to the caller. The escapes stand for the curly apostrophe, whose UTF-8 bytes must match too.
constexpr std::string_view kCookbookPayload =
    "It\u2019s a dangerous business, Frodo, going out your door. You step onto the road, and if you don't keep your "
    "feet, there\u2019s no knowing where you might be swept off to.";
constexpr std::string_view kCookbookRs256 =
    "eyJhbGciOiJSUzI1NiIsImtpZCI6ImJpbGJvLmJhZ2dpbnNAaG9iYml0b24uZXhhbXBsZSJ9."
    "SXTigJlzIGEgZGFuZ2Vyb3VzIGJ1c2luZXNzLCBGcm9kbywgZ29pbmcgb3V0IHlvdXIgZG9vci4gWW91IHN0ZXAgb250byB0aGUgcm9hZCwgYW5k"
    "IGlmIHlvdSBkb24ndCBrZWVwIHlvdXIgZmVldCwgdGhlcmXigJlzIG5vIGtub3dpbmcgd2hlcmUgeW91IG1pZ2h0IGJlIHN3ZXB0IG9mZiB0by4."
    "MRjdkly7_-oTPTS3AXP41iQIGKa80A0ZmTuV5MEaHoxnW2e5CZ5NlKtainoFmKZopdHM1O2U4mwzJdQx996ivp83xuglII7PNDi84wnB-BDkoBwA"
    "78185hX-Es4JIwmDLJK3lfWRa-XtL0RnltuYv746iYTh_qHRD68BNt1uSNCrUCTJDt5aAE6x8wW1Kt9eRo4QPocSadnHXFxnt8Is9UzpERV0ePPQ"
    "dLuW3IS_de3xyIrDaLGdjluPxUAhb6L2aXic1U12podGU0KLUQSE_oI-ZnmKJ3F4uOZDnd6QZWJushZ41Axf_fcIe8u9ipH84ogoree7vjbU5y18"
    "kDquDg";
// Offered together with the key that verifies the RS256 example, so what must stop it is the
// algorithm its header names.
constexpr std::string_view kCookbookPs384 =
    "eyJhbGciOiJQUzM4NCIsImtpZCI6ImJpbGJvLmJhZ2dpbnNAaG9iYml0b24uZXhhbXBsZSJ9."
    "SXTigJlzIGEgZGFuZ2Vyb3VzIGJ1c2luZXNzLCBGcm9kbywgZ29pbmcgb3V0IHlvdXIgZG9vci4gWW91IHN0ZXAgb250byB0aGUgcm9hZCwgYW5k"
    "IGlmIHlvdSBkb24ndCBrZWVwIHlvdXIgZmVldCwgdGhlcmXigJlzIG5vIGtub3dpbmcgd2hlcmUgeW91IG1pZ2h0IGJlIHN3ZXB0IG9mZiB0by4."
    "cu22eBqkYDKgIlTpzDXGvaFfz6WGoz7fUDcfT0kkOy42miAh2qyBzk1xEsnk2IpN6-tPid6VrklHkqsGqDqHCdP6O8TTB5dDDItllVo6_1OLPpcb"
    "UrhiUSMxbbXUvdvWXzg-UD8biiReQFlfz28zGWVsdiNAUf8ZnyPEgVFn442ZdNqiVJRmBqrYRXe8P_ijQ7p8Vdz0TTrxUeT3lm8d9shnr2lfJT8I"
    "mUjvAA2Xez2Mlp8cBE5awDzT0qI0n6uiP1aCN_2_jLAeQTlqRHtfa64QQSUmFAAjVKPbByi7xho0uTOcbH510a6GYmJUAfmWjwZ6oD4ifKo8DYM-"
    "X72Eaw";
// The key belonging to the token below. It is offered without an id, as that token names none.
constexpr std::string_view kJwsExampleModulus =
    "ofgWCuLjybRlzo0tZWJjNiuSfb4p4fAkd_wWJcyQoTbji9k0l8W26mPddxHmfHQp-Vaw-4qPCJrcS2mJPMEzP1Pt0Bm4d4QlL-yRT-SFd2lZS-pC"
    "gNMsD1W_YpRPEwOWvG6b32690r2jZ47soMZo9wGzjb_7OMg0LOL-bSf63kpaSHSXndS5z5rexMdbBYUsLA9e-KXBdQOS-UTo7WTBEMa2R2CapHg6"
    "65xsmtdVMTBQY4uDZlxvb3qCo5ZwKh9kG4LT6_I5IhlJH7aGhyxXFvUK-DWNmoudF8NAco9_h9iaGNj8q2ethFkMLs91kzk2PAcDTW9gb54h4FRW"
    "yuXpoQ";
// Its only shortcoming here is the missing key id: a set of one key does not make up for it.
constexpr std::string_view kJwsExampleRs256 =
    "eyJhbGciOiJSUzI1NiJ9."
    "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ."
    "cC4hiUPoj9Eetdgtv3hF80EGrhuB__dzERat0XF9g2VtQgr9PJbu3XOiZj5RZmh7AAuHIm4Bh-0Qc_lF5YKt_O8W2Fp5jujGbds9uJdbF9CUAr7t"
    "1dnZcAcQjbKBYNX4BAynRFdiuB--f_nZLgrnbyTyWzO75vRK5h6xBArLIARNPvkSjtQBMHlb1L07Qe7K0GarZRmB_eSN9383LcOLn6_dO--xi12j"
    "zDwusC-eOkHWEsqtFZESc6BfI7noOPqvhJ1phCnvWh6IeYI2w9QOYEUipUTI8np6LbgGY9Fs98rqVt5AXLIhWkWywlVmtVrBp0igcN_IoypGlUPQ"
    "Ge77Rw";
// Has to equal the id in the token's header, or key_named finds nothing and every accepted row
// fails.
constexpr std::string_view kCookbookKid = "bilbo.baggins@hobbiton.example";

// Without changes this is the key that verifies kCookbookRs256. It has no "alg" and no "key_ops",
// so rows can add them.
Json cookbook_key(const Json& changes = Json::object()) {
  Json key{{"kty", "RSA"}, {"kid", kCookbookKid}, {"use", "sig"}, {"n", kCookbookKeyModulus}, {"e", "AQAB"}};
  for (const auto& [name, value] : changes.items()) {
    // Null stands for removal, which is how a row offers a key without "use".
    if (value.is_null()) {
      key.erase(name);
    } else {
      key[name] = value;
    }
  }
  return key;
}

// Keeps the order given, which matters to the row with two keys of the same id.
Json key_set(std::initializer_list<Json> keys) {
  Json list = Json::array();
  for (const Json& key : keys) list.push_back(key);
  return Json{{"keys", list}};
}

TEST(VerifiedRs256Payload, PublishedExamplesAndTheKeysThatMayVerifyThem) {
  // The cases hold views of their tokens, so this text must live as long as the table.
  std::string tampered(kCookbookRs256);
  // Flips the lowest bit of the fifth character after the first dot. That lies in the payload, so
  // the header still names the key and only the signature can give the change away.
  tampered[tampered.find('.') + 5] ^= 0x01;
  struct Case {
    std::string_view name;
    std::string_view token;
    Json keys;
    bool verified;
  };
  // The "use" and "key_ops" rows show that either member alone can rule a key out, and that
  // "verify" among other operations is enough. Exponent 3 is odd but too small, while the even one
  // fails on parity. In the row with two keys the first is passed over and the second verifies, so
  // an unusable key must not end the search.
  const Case cases[] = {
      {"cookbook 4.1 with its key", kCookbookRs256, key_set({cookbook_key()}), true},
      {"without use or key_ops", kCookbookRs256, key_set({cookbook_key({{"use", nullptr}})}), true},
      {"key_ops that verify", kCookbookRs256, key_set({cookbook_key({{"key_ops", {"sign", "verify"}}})}), true},
      {"a key for encryption", kCookbookRs256, key_set({cookbook_key({{"use", "enc"}})}), false},
      {"key_ops without verify", kCookbookRs256, key_set({cookbook_key({{"key_ops", {"encrypt", "sign"}}})}), false},
      {"key_ops not a list", kCookbookRs256, key_set({cookbook_key({{"key_ops", "verify"}})}), false},
      {"a key for another algorithm", kCookbookRs256, key_set({cookbook_key({{"alg", "RS512"}})}), false},
      {"exponent 3", kCookbookRs256, key_set({cookbook_key({{"e", "Aw"}})}), false},
      {"an even exponent", kCookbookRs256, key_set({cookbook_key({{"e", "AQAC"}})}), false},
      {"an encryption key of the same id first", kCookbookRs256,
       key_set({cookbook_key({{"use", "enc"}}), cookbook_key()}), true},
      {"another key id", kCookbookRs256, key_set({cookbook_key({{"kid", "frodo"}})}), false},
      {"a changed payload", tampered, key_set({cookbook_key()}), false},
      {"cookbook 4.2, PS384", kCookbookPs384, key_set({cookbook_key()}), false},
      {"JWS appendix A.2, which names no key",
       kJwsExampleRs256, key_set({Json{{"kty", "RSA"}, {"n", kJwsExampleModulus}, {"e", "AQAB"}}}), false},
  };
  for (const auto& c : cases) {
    const auto payload = verified_rs256_payload(c.token, c.keys);
    // The row's name is printed on a mismatch, and the loop goes on to the remaining rows.
    EXPECT_EQ(payload.has_value(), c.verified) << c.name;
    // The payload is compared only where one was expected; a token wrongly accepted is already
    // reported above.
    if (payload && c.verified) {
      EXPECT_EQ(*payload, kCookbookPayload) << c.name;
    }
  }
}

}  // namespace
}  // namespace elvast::chatgpt
