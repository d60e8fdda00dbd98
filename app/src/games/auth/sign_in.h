#pragma once
// The Games sign-in: a device code approved by a signed-in account, then a
// bearer token kept as one `Saved` record in the credential store, checked
// against the service (renewed once it is more than a week old), signed out,
// and asked who is signed in. Its requests block; callers run them off the
// window thread. Several threads may use one client at once: a lock guards
// only the in-memory record and is never held across a request or a store
// call.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/timestamp.h"
#include "games/auth/account_source.h"
#include "hosted/https_client.h"
#include "platform/credential_store.h"

namespace elvast {

inline constexpr std::chrono::seconds kServiceRequestLimit{30};
inline constexpr std::size_t kServiceAnswerLimit = 65536;
inline constexpr std::uint64_t kSessionRenewalAge = 604800;  // one week, in seconds

// The stored sign-in. Usable for downloads only with an account and without
// a waiting text.
struct Saved {
  std::string token;
  std::uint64_t obtained = 0;  // seconds since the epoch when the token arrived
  std::optional<std::string> account;
  std::optional<std::string> email;
  std::optional<std::string> waiting;  // the service's sentence while approval is pending

  bool operator==(const Saved&) const = default;
};

// The compact stored text (absent values as null) and its strict reading.
std::string saved_text(const Saved& saved);
std::optional<Saved> read_saved_text(std::string_view text);

struct SignInCode {
  std::string code;
  std::string secret;  // sent back when polling; never shown
  std::string approve_url;
  std::uint32_t poll_seconds = 3;  // 1 to 30
};

struct SignInState {
  enum class Kind { pending, signed_in, waiting, ended };
  Kind kind = Kind::pending;
  std::string text;  // the e-mail when signed in, else the message
};

// {"state": "pending"}, {"email", "state": "signed-in"}, or with "message".
Json sign_in_state_json(const SignInState& state);

struct ServiceAnswer {
  std::uint16_t status = 0;
  Json body;  // null when the body is empty, too long, not UTF-8 or not JSON
};

// The body's "error" string, else "Elvast answered <status>.".
std::string service_error_text(const Json& body, std::uint16_t status);

class SignIn final : public AccountSource {
 public:
  // The address must start with https:// and have no trailing "/"; with a
  // certificate (test mode) that certificate alone is trusted. A stored text
  // that does not read starts the client signed out.
  static std::expected<std::shared_ptr<SignIn>, std::string> open(std::string service_address, CredentialEntry entry,
                                                                  std::optional<std::string> certificate_pem,
                                                                  WallSeconds now = system_now_seconds);

  std::expected<ServiceAnswer, std::string> send_service_request(std::string_view method, std::string_view path,
                                                                 const std::optional<std::string>& token,
                                                                 const std::optional<Json>& body) const;

  std::expected<SignInCode, std::string> request_sign_in_code(std::string_view client_name) const;
  std::expected<SignInState, std::string> poll_sign_in_token(const SignInCode& code);
  std::expected<void, std::string> renew_session();
  std::expected<SignInState, std::string> check_session();
  std::expected<void, std::string> sign_out_account();

  // Writes the store first (failures dropped), then replaces the record.
  void save_sign_in(std::optional<Saved> saved);
  std::optional<Saved> saved() const;
  // The account id while signed in (an account and no waiting text).
  std::optional<std::string> games_account_id() const;

  AccountStatus account_status() const override;
  std::expected<HeaderList, std::string> content_request_headers() const override;

  bool fixture() const { return fixture_; }

 private:
  SignIn(std::string service, HttpsClient client, CredentialEntry entry, bool fixture, WallSeconds now)
      : service_(std::move(service)), client_(std::move(client)), entry_(std::move(entry)), fixture_(fixture), now_(std::move(now)) {}

  std::string service_;
  HttpsClient client_;
  CredentialEntry entry_;
  bool fixture_ = false;
  WallSeconds now_;
  mutable std::mutex mutex_;
  std::optional<Saved> saved_;
};

}  // namespace elvast
