#pragma once
// The pin of a certificate's public key as browsers take it: the base64 of
// the SHA-256 of its DER SubjectPublicKeyInfo. Test mode trusts exactly the
// fixture's certificate with it, and nothing else.
#include <optional>
#include <string>
#include <string_view>

namespace elvast {

// None when the text holds no PEM certificate.
std::optional<std::string> certificate_spki_pin(std::string_view pem);

}  // namespace elvast
