#pragma once
// Compact JSON Web Signatures made with RS256 (RSASSA-PKCS1-v1_5 with
// SHA-256), verified against a published JSON Web Key Set: the signature
// layer of the id_token check.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace elvast::chatgpt {

// The payload's bytes when the token is three base64url parts whose header
// (a JSON object) names RS256 and a key id of the set, asks for no extension
// ("crit": none is understood here), and whose signature that key makes. A
// key counts only when it is an RSA key of at least 2048 bits with an odd
// modulus and an odd public exponent of at least 65537, no other "alg" than
// RS256, and is published for verifying signatures: "use" absent or "sig",
// "key_ops" absent or a list holding "verify". Otherwise none.
std::optional<std::string> verified_rs256_payload(std::string_view token, const Json& key_set);

}  // namespace elvast::chatgpt
