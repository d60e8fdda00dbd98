#pragma once
// Where the ChatGPT connection's calls go: the account service (OAuth sign-in,
// tokens, revocation, discovery, key set) and the model API (models,
// Responses). Both are origins: https, a host, no path and no trailing slash.
#include <optional>
#include <string>

namespace elvast::chatgpt {

struct ChatgptServices {
  std::string accounts_origin;  // also the issuer of the account service's id_tokens
  std::string models_origin;
  // The client identifier that a new sign-in sends, so that the account
  // service registers a client for this agent host.
  std::string signin_client_id;
  // Test mode: the one certificate trusted instead of the system's roots.
  std::optional<std::string> certificate_pem;

  bool operator==(const ChatgptServices&) const = default;

  std::string token_endpoint() const { return accounts_origin + "/api/accounts/oauth/token"; }
  std::string revocation_endpoint() const { return accounts_origin + "/api/accounts/oauth/revoke"; }
  std::string authorize_endpoint() const { return accounts_origin + "/api/accounts/authorize"; }
  std::string discovery_address() const { return accounts_origin + "/.well-known/openid-configuration"; }
  std::string key_set_address() const { return accounts_origin + "/.well-known/jwks.json"; }
  // The OAuth `resource` of every token request: the model API's /v1 root.
  std::string model_api_base() const { return models_origin + "/v1"; }
  std::string models_address() const { return models_origin + "/v1/models"; }
  std::string responses_address() const { return models_origin + "/v1/responses"; }
};

// The services of the real ChatGPT.
ChatgptServices hosted_chatgpt_services();

}  // namespace elvast::chatgpt
