/*
 * Produces the text a browser sign-in needs: random values for an attempt, the address the browser
 * is sent to, and the reply it gets at the end. The address carries only a digest of the attempt's
 * verifier, so the verifier itself has to stay with the attempt until it is needed again. Nothing
 * here keeps state; everything comes from the arguments and fresh UUIDs.
 */
#include "chat/chatgpt/signin_attempt.h"

#include <fmt/format.h>

#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/base64.h"
#include "core/form_urlencoded.h"
#include "core/sha256.h"
#include "core/url.h"
#include "core/uuid.h"

namespace elvast::chatgpt {

std::string random_token() {
  std::string bytes;
  // Two 16-byte UUIDs give 32 bytes, which unpadded base64url turns into 43 characters.
  for (int i = 0; i < 2; ++i) {
    const Uuid uuid = new_uuid();
    bytes.append(reinterpret_cast<const char*>(uuid.data()), uuid.size());
  }
  return base64url_encode(bytes);
}

std::string pkce_challenge(std::string_view verifier) { return base64url_encode(sha256_digest(verifier)); }

std::expected<std::string, ApiError> chatgpt_authorize_url(const SigninAttempt& attempt, std::string_view host,
                                                           const ChatgptServices& services) {
  const std::string base = services.authorize_endpoint();
  // Parsing serves only as a check here; the address is built from the original string, to which
  // "?" and the query are appended.
  if (!parse_url(base)) return std::unexpected(chatgpt_error("callback"));
  FormPairs pairs{
      {"client_id", attempt.hint ? attempt.hint->client : services.signin_client_id},
      {"ext_agent_host_id", std::string(host)},
      {"response_type", "code"},
      {"redirect_uri", attempt.redirect_uri},
      {"scope", std::string(kSigninScope)},
      {"resource", services.model_api_base()},
      {"state", attempt.state},
      {"nonce", attempt.nonce},
      {"code_challenge_method", "S256"},
      {"code_challenge", pkce_challenge(attempt.verifier)},
  };
  // Added last, so a first sign-in sends eleven pairs and a re-sign-in the ten above in the same
  // order.
  if (!attempt.hint) pairs.emplace_back("agent_name_hint", std::string(kAgentNameHint));
  return base + "?" + serialize_form_urlencoded(pairs);
}

std::string signin_page(bool connected) {
  const std::string_view body = connected ? "ChatGPT connected. You can close this tab and return to Elvast."
                                          : "ChatGPT was not connected. Return to Elvast to try again.";
  // Content-Length counts the bytes of the body alone, 63 for the connected sentence, so it
  // follows any change to the wording.
  return fmt::format(
      "HTTP/1.1 {}\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Content-Security-Policy: default-src 'none'; frame-ancestors 'none'\r\n"
      "Connection: close\r\n"
      "Content-Length: {}\r\n"
      "\r\n"
      "{}",
      connected ? "200 OK" : "400 Bad Request", body.size(), body);
}

}  // namespace elvast::chatgpt
