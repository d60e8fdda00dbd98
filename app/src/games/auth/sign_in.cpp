/*
 * Signs the person in to Elvast through a code approved elsewhere, keeps the resulting token in a
 * credential entry, and supplies it to content downloads. A code is requested, then polled until a
 * token arrives; the token is saved at once and checked with the service, which fills in the
 * account and e-mail. Later checks renew an old token first. The saved sign-in is shared state
 * under a mutex: methods copy it, talk to the service without the lock, and store the result
 * through save_sign_in.
 */
#include "games/auth/sign_in.h"

#include <fmt/format.h>

#include "core/json_fields.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/try.h"

namespace elvast {
namespace {

constexpr std::string_view kNotAvailable = "Signing in from this app is not available on Elvast yet.";
constexpr std::string_view kSignInAgain = "Sign in again to continue.";

OrderedJson optional_text(const std::optional<std::string>& text) { return text ? OrderedJson(*text) : OrderedJson(nullptr); }

// 1 for 0, n below 30, 30 above; 3 for anything but a non-negative integer.
std::uint32_t poll_seconds_of(const Json& body) {
  // For example 0 gives 1, 5 gives 5 and 120 gives 30, while a missing member, -1, 2.5 or "5"
  // gives 3.
  const auto it = body.find("pollSeconds");
  if (it == body.end()) return 3;
  std::uint64_t n = 0;
  if (it->is_number_unsigned()) {
    n = it->get<std::uint64_t>();
  } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    // Parsed JSON holds non-negative integers as unsigned; this branch covers a value stored as
    // signed.
    n = static_cast<std::uint64_t>(it->get<std::int64_t>());
  } else {
    return 3;
  }
  if (n == 0) return 1;
  return n < 30 ? static_cast<std::uint32_t>(n) : 30;
}

std::optional<std::string> text_member(const Json& body, std::string_view key) {
  if (const std::string* text = json_text_member(body, key)) return *text;
  return std::nullopt;
}

SignInState ended(std::string message) { return SignInState{SignInState::Kind::ended, std::move(message)}; }

}  // namespace

// The counterpart of read_saved_text: a member renamed here must be renamed there, or existing
// sign-ins stop loading. Absent values are written as null.
std::string saved_text(const Saved& saved) {
  OrderedJson value;
  value["token"] = saved.token;
  value["obtained"] = saved.obtained;
  value["account"] = optional_text(saved.account);
  value["email"] = optional_text(saved.email);
  value["waiting"] = optional_text(saved.waiting);
  return value.dump();
}

// Token and time are required and the rest may be absent. Text that does not fit gives nullopt,
// which open treats as not signed in.
std::optional<Saved> read_saved_text(std::string_view text) {
  auto saved = read_json_record<Saved>(text, [](const JsonFields& fields) -> std::expected<Saved, JsonError> {
    Saved saved;
    saved.token = TRY(fields.required<std::string>("token"));
    saved.obtained = TRY(fields.required<std::uint64_t>("obtained"));
    saved.account = TRY(fields.optional<std::string>("account"));
    saved.email = TRY(fields.optional<std::string>("email"));
    saved.waiting = TRY(fields.optional<std::string>("waiting"));
    return saved;
  });
  if (!saved) return std::nullopt;
  return std::move(*saved);
}

// The state's text is an e-mail when signed in and a message when waiting or ended; pending has
// none.
Json sign_in_state_json(const SignInState& state) {
  switch (state.kind) {
    case SignInState::Kind::pending:
      return Json{{"state", "pending"}};
    case SignInState::Kind::signed_in:
      return Json{{"email", state.text}, {"state", "signed-in"}};
    case SignInState::Kind::waiting:
      return Json{{"message", state.text}, {"state", "waiting"}};
    case SignInState::Kind::ended:
      break;
  }
  return Json{{"message", state.text}, {"state", "ended"}};
}

// Prefers the service's own sentence. A null body, as after an unreadable answer, gives for
// example "Elvast answered 502."
std::string service_error_text(const Json& body, std::uint16_t status) {
  if (const std::string* error = json_text_member(body, "error")) return *error;
  return fmt::format("Elvast answered {}.", status);
}

std::expected<std::shared_ptr<SignIn>, std::string> SignIn::open(std::string service_address, CredentialEntry entry,
                                                                 std::optional<std::string> certificate_pem,
                                                                 WallSeconds now) {
  // The slash rule is the reverse of the content address's, because the request paths here begin
  // with "/".
  if (service_address.size() < 8 || !service_address.starts_with("https://") || service_address.ends_with('/')) {
    return std::unexpected("The Elvast address must start with https:// and have no trailing /.");
  }
  // Read before the certificate is moved into the settings below.
  const bool fixture = certificate_pem.has_value();
  HttpsSettings settings;
  settings.total_limit = kServiceRequestLimit;
  settings.trusted_certificate_pem = std::move(certificate_pem);
  auto client = HttpsClient::create(std::move(settings));
  if (!client) return std::unexpected(fmt::format("Fixture certificate: {}", client.error()));
  std::shared_ptr<SignIn> sign_in(new SignIn(std::move(service_address), std::move(*client), std::move(entry), fixture, std::move(now)));
  // No lock is needed yet, as nobody else holds the object. A missing or unreadable entry simply
  // starts signed out.
  if (auto text = sign_in->entry_.get_text()) sign_in->saved_ = read_saved_text(*text);
  return sign_in;
}

// Fails only when no answer arrives; an HTTP status of any kind is returned for the caller to
// judge. Any method but "GET" is sent as POST, with "{}" when there is no body.
std::expected<ServiceAnswer, std::string> SignIn::send_service_request(std::string_view method, std::string_view path,
                                                                       const std::optional<std::string>& token,
                                                                       const std::optional<Json>& body) const {
  HttpsRequest request;
  request.url = service_ + std::string(path);
  if (method == "GET") {
    request.headers.emplace_back("Accept", "application/json");
  } else {
    request.method = "POST";
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = body ? body->dump() : "{}";
  }
  if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
  auto answer = client_.fetch(request, kServiceAnswerLimit);
  if (!answer) return std::unexpected(fmt::format("Could not reach Elvast ({}).", answer.error()));
  // The body stays null when it is too long, not UTF-8 or not JSON. The status is still reported,
  // and callers use the null to recognise an answer without a readable message.
  ServiceAnswer out{answer->status, Json(nullptr)};
  if (answer->body_too_long || !is_valid_utf8(answer->body)) return out;
  if (auto value = read_json(answer->body)) out.body = std::move(*value);
  return out;
}

std::expected<SignInCode, std::string> SignIn::request_sign_in_code(std::string_view client_name) const {
  const Json body{{"client", Json{{"kind", "windows"}, {"name", client_name}}}};
  const ServiceAnswer answer = TRY(send_service_request("POST", "/elvast/client/login/start", std::nullopt, body));
  if (answer.status >= 300 && answer.status <= 399) return std::unexpected(std::string(kNotAvailable));
  if (answer.status == 201) {
    auto code = text_member(answer.body, "code");
    auto secret = text_member(answer.body, "secret");
    auto approve = text_member(answer.body, "approveUrl");
    // All three texts are needed to go on; only the polling interval has a default.
    if (!code || !secret || !approve) return std::unexpected("Elvast sent an incomplete sign-in code.");
    return SignInCode{std::move(*code), std::move(*secret), std::move(*approve), poll_seconds_of(answer.body)};
  }
  // A 404 without readable JSON is taken as the sign-in path not existing. One with a JSON body is
  // the service's own refusal and keeps its text.
  if (answer.status == 404 && answer.body.is_null()) return std::unexpected(std::string(kNotAvailable));
  return std::unexpected(service_error_text(answer.body, answer.status));
}

std::expected<SignInState, std::string> SignIn::poll_sign_in_token(const SignInCode& code) {
  const Json body{{"code", code.code}, {"secret", code.secret}};
  const ServiceAnswer answer = TRY(send_service_request("POST", "/elvast/client/login/token", std::nullopt, body));
  if (answer.status == 200) {
    auto token = text_member(answer.body, "token");
    if (!token) return std::unexpected("Elvast sent no token.");
    // Copied before the save below overwrites it, since its token is still needed for the logout.
    const std::optional<Saved> previous = saved();
    // Saved before the check because check_session takes the token from the saved state. Until the
    // check fills in the account, content_request_headers refuses downloads.
    save_sign_in(Saved{*token, now_(), std::nullopt, std::nullopt, std::nullopt});
    // The replaced token is logged out before the new one is checked; its
    // answer does not matter.
    if (previous && previous->token != *token) {
      ignore_failure(send_service_request("POST", "/elvast/client/session/logout", previous->token, std::nullopt),
                     "the new token is checked either way; the replaced one lapses at the service");
    }
    return check_session();
  }
  // Both mean "ask again later". Other statuses end the attempt as a state, while a failed
  // connection is an error, so the caller can tell them apart.
  if (answer.status == 202 || answer.status == 429) return SignInState{SignInState::Kind::pending, {}};
  return ended(service_error_text(answer.body, answer.status));
}

std::expected<void, std::string> SignIn::renew_session() {
  const std::optional<Saved> current = saved();
  if (!current) return std::unexpected("Not signed in.");
  const ServiceAnswer answer = TRY(send_service_request("POST", "/elvast/client/session/renew", current->token, std::nullopt));
  if (answer.status == 200) {
    if (auto token = text_member(answer.body, "token")) {
      // Starts from a copy so that the account, e-mail and waiting message survive; only the token
      // and its time change.
      Saved renewed = *current;
      renewed.token = std::move(*token);
      renewed.obtained = now_();
      save_sign_in(std::move(renewed));
      return {};
    }
  }
  // Only a 401 drops the sign-in. Other failures, including a 200 without a token, leave the old
  // token saved.
  if (answer.status == 401) {
    save_sign_in(std::nullopt);
    return std::unexpected(std::string(kSignInAgain));
  }
  return std::unexpected(service_error_text(answer.body, answer.status));
}

std::expected<SignInState, std::string> SignIn::check_session() {
  std::optional<Saved> current = saved();
  if (!current) return ended("Not signed in.");
  const std::uint64_t now = now_();
  // A clock set back gives age 0 instead of wrapping: obtained at 1000 and now 900 would otherwise
  // be a huge unsigned number and force a renewal.
  const std::uint64_t age = now > current->obtained ? now - current->obtained : 0;
  if (now > 0 && age > kSessionRenewalAge) {
    TRY(renew_session());
    // Read again because the renewal stored a new token; the earlier copy still holds the replaced
    // one.
    current = saved();
    if (!current) return std::unexpected(std::string(kSignInAgain));
  }
  const ServiceAnswer answer = TRY(send_service_request("GET", "/elvast/client/api/session", current->token, std::nullopt));
  if (answer.status == 200) {
    current->account = text_member(answer.body, "id");
    current->email = text_member(answer.body, "email");
    // A 200 ends the waiting. Left set, the message would keep downloads refused.
    current->waiting.reset();
    // Taken before the sign-in is moved into the save.
    const std::string email = current->email.value_or("");
    save_sign_in(std::move(current));
    return SignInState{SignInState::Kind::signed_in, email};
  }
  if (answer.status == 401) {
    save_sign_in(std::nullopt);
    return ended(std::string(kSignInAgain));
  }
  // The presence of "waiting" is what counts, not its value; the message comes from "error". The
  // token is kept, so a later check can turn into a full sign-in.
  if (answer.status == 403 && answer.body.is_object() && answer.body.contains("waiting")) {
    const std::string message = service_error_text(answer.body, answer.status);
    current->waiting = message;
    save_sign_in(std::move(current));
    return SignInState{SignInState::Kind::waiting, message};
  }
  // Other statuses leave the saved sign-in as it was, so a passing server fault does not sign the
  // person out.
  return std::unexpected(service_error_text(answer.body, answer.status));
}

std::expected<void, std::string> SignIn::sign_out_account() {
  // The copy keeps the token for the logout request. The local sign-in is cleared first, so the
  // person is signed out here even when the service cannot be reached, though that error is still
  // returned.
  const std::optional<Saved> previous = saved();
  save_sign_in(std::nullopt);
  if (!previous) return {};
  const ServiceAnswer answer = TRY(send_service_request("POST", "/elvast/client/session/logout", previous->token, std::nullopt));
  // A 401 counts as success: the service no longer accepts the token.
  if (answer.status == 204 || answer.status == 401) return {};
  return std::unexpected(service_error_text(answer.body, answer.status));
}

void SignIn::save_sign_in(std::optional<Saved> saved) {
  if (saved) {
    ignore_failure(entry_.set_text(saved_text(*saved)), "a sign-in that cannot be saved lasts until the program ends");
  } else {
    // The service logs the token out after this; a saved one left behind is
    // refused at the next check and cleared then.
    ignore_failure(entry_.delete_entry(), "the token it held is logged out at the service");
  }
  // Taken after the credential entry is written, so readers do not wait on that storage. Memory is
  // updated even when the write fails.
  std::lock_guard lock(mutex_);
  saved_ = std::move(saved);
}

std::optional<Saved> SignIn::saved() const {
  std::lock_guard lock(mutex_);
  return saved_;
}

std::optional<std::string> SignIn::games_account_id() const {
  std::lock_guard lock(mutex_);
  // Also empty after a token is saved but before a check has named the account.
  if (!saved_ || saved_->waiting) return std::nullopt;
  return saved_->account;
}

AccountStatus SignIn::account_status() const {
  const std::optional<Saved> current = saved();
  AccountStatus status;
  status.mode = fixture_ ? "fixture" : "client-login";
  // A token alone is not enough: without an e-mail from a check the status still asks the person
  // to sign in.
  if (current && current->email && !current->waiting) {
    status.signed_in = true;
    status.account = current->email;
    status.id = current->account;
    status.note = fixture_ ? "Fixture sign-in from the local test server, not Elvast." : "Signed in through Elvast's shared login.";
  } else if (current && current->waiting) {
    status.note = *current->waiting;
  } else {
    status.note = "Sign in to download new packs.";
  }
  return status;
}

std::expected<HeaderList, std::string> SignIn::content_request_headers() const {
  // Token and account are read under one lock, so both headers come from the same sign-in.
  std::lock_guard lock(mutex_);
  if (!saved_ || !saved_->account || saved_->waiting) {
    return std::unexpected("Sign in to Elvast on this computer to download new packs.");
  }
  return HeaderList{{"Authorization", "Bearer " + saved_->token}, {"X-Elvast-Account", *saved_->account}};
}

Json account_status_json(const AccountStatus& status) {
  const auto text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  return Json{{"account", text(status.account)},
              {"id", text(status.id)},
              {"mode", status.mode},
              {"note", status.note},
              {"signed_in", status.signed_in}};
}

}  // namespace elvast
