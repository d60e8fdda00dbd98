/*
 * Answers the sign-in and model requests of a test, either from a script the test has sent or with
 * built-in behaviour. A request is logged, takes the next scripted answer queued for its method
 * and path, and falls back to the built-in answer if there is none; the two control routes skip
 * all of this. The built-in sign-in is a chain: a code from the authorize step buys tokens at the
 * token step, and the access token opens the model routes. Connection threads share this state
 * under one non-recursive mutex, so a method that locks must not be called with it held. The
 * origin has to be set before serving starts.
 */
#include "service.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "core/base64.h"
#include "core/form_urlencoded.h"
#include "core/sha256.h"

namespace fake_chatgpt {
namespace {

using elvast::Json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The client_id that makes authorize() register a client of its own for the agent host instead of
// using the id as sent.
const std::string kNewSigninClient = "elvast_desktop_agent";

long long now_seconds() { return static_cast<long long>(std::time(nullptr)); }

// A missing field and an empty one both come back as "", so the callers cannot tell them apart.
std::string form(const std::string& text, const std::string& name) {
  return elvast::form_value(text, name).value_or("");
}

void json_answer(Responder& responder, int status, const Json& body) {
  responder.answer(status, {{"Content-Type", "application/json"}}, body.dump());
}

// A scripted string goes out byte for byte, which lets a test send text that is not a well-formed
// event. An object is framed by its type: {"type":"response.created"} becomes an "event:
// response.created" line, a "data:" line and a blank line. dump() without an indent stays on one
// line, so one "data:" line is enough.
std::string event_text(const Json& event) {
  if (event.is_string()) return event.get<std::string>();
  return "event: " + event.value("type", std::string()) + "\ndata: " + event.dump() + "\n\n";
}

// Served while models_ is null, so a control call with "models" set to null brings this list back.
// The entries differ in shape: only gpt-fake carries a display name and reasoning levels, and
// gpt-fake-hidden is marked "hide".
Json default_models() {
  return Json::array({
      Json{{"slug", "gpt-fake"},
           {"display_name", "GPT Fake"},
           {"visibility", "list"},
           {"supported_reasoning_levels", Json::array({Json{{"effort", "low"}}, Json{{"effort", "medium"}},
                                                       Json{{"effort", "high"}}})}},
      Json{{"slug", "gpt-fake-mini"}, {"visibility", "list"}},
      Json{{"slug", "gpt-fake-hidden"}, {"visibility", "hide"}},
  });
}

// The text of the last user message of a Responses body.
std::string last_user_text(const Json& body) {
  std::string text;
  // Later matches overwrite earlier ones, so the last one wins. Only content given as a plain
  // string counts; a user message whose content is an array of parts is passed over and the
  // earlier text stays.
  for (const Json& item : body.value("input", Json::array())) {
    if (item.value("role", "") == "user" && item.contains("content") && item["content"].is_string()) {
      text = item["content"].get<std::string>();
    }
  }
  return text;
}

}  // namespace

void Service::handle(const Request& request, Responder& responder) {
  const std::string route = request.method + " " + request.path;
  // The control and log routes are handled before the logging and the script lookup, so they never
  // show up in the log and cannot be scripted themselves.
  if (route == "POST /fake/control") {
    // Parsing without exceptions turns a malformed body into a discarded value, which control()
    // ignores; the reply is 200 either way.
    control(Json::parse(request.body, nullptr, false));
    return json_answer(responder, 200, Json::object());
  }
  if (route == "GET /fake/log") {
    std::lock_guard lock(mutex_);
    return json_answer(responder, 200, log_);
  }
  Json scripted;
  {
    // The lock covers only the logging and the taking of the answer. It has to be gone before
    // answering, because the answering methods lock mutex_ again and a held answer may wait for a
    // long time.
    std::lock_guard lock(mutex_);
    log_.push_back(Json{{"method", request.method},
                        {"path", request.path},
                        {"query", request.query},
                        // Long bodies are cut so that the log stays small.
                        {"body", request.body.substr(0, 65536)},
                        {"bodySize", request.body.size()},
                        {"authorization", request.header("authorization")},
                        {"accept", request.header("accept")},
                        {"contentType", request.header("content-type")}});
    auto queue = scripted_.find(route);
    if (queue != scripted_.end() && !queue->second.empty()) {
      scripted = std::move(queue->second.front());
      queue->second.pop_front();
    }
  }
  // An entry that is not an object still uses up its turn but leads to the built-in answer. With
  // the script [null, {"status": 500}] the first request is answered as usual and the second gets
  // the 500.
  if (scripted.is_object()) return answer_scripted(scripted, request, responder);
  answer_default(request, responder);
}

void Service::control(const Json& script) {
  if (!script.is_object()) return;
  std::lock_guard lock(mutex_);
  // Reset runs first, so one call can clear the old script and queue a new one. It empties only
  // the queues and the log: identity, models, scope, issued tokens and opened gates all stay.
  if (script.value("reset", false)) {
    scripted_.clear();
    log_ = Json::array();
  }
  // A named copy keeps the object alive while items() walks it; a temporary would be gone before
  // the first step.
  const Json routes = script.value("script", Json::object());
  for (const auto& [route, answers] : routes.items()) {
    for (const Json& answer : answers) scripted_[route].push_back(answer);
  }
  // Merges member by member, so {"email": "x"} changes the email and keeps the other identity
  // claims.
  if (script.contains("identity")) identity_.update(script["identity"]);
  if (script.contains("models")) models_ = script["models"];
  if (script.contains("omit")) omit_ = script["omit"].get<std::set<std::string>>();
  if (script.contains("scope")) scope_ = script["scope"].get<std::string>();
  if (script.contains("expiresIn")) expires_in_ = script["expiresIn"].get<long long>();
  if (script.contains("release")) {
    // Gates are never closed again, so a later answer held at the same name goes out at once; a
    // new wait needs a new gate name.
    released_.insert(script["release"].get<std::string>());
    released_changed_.notify_all();
  }
}

// A test that must look at the program while a request is in flight scripts
// the answer with {"hold": gate} and sends {"release": gate} when it is done,
// so the answer waits exactly as long as the test needs. A forgotten release
// lets the answer go after a minute rather than never.
void Service::wait_for_release(const std::string& gate) {
  std::unique_lock lock(mutex_);
  // The wait gives up the mutex, which lets control() come in and open the gate. The condition is
  // tested before sleeping too, so a release sent ahead of the held request is not lost.
  released_changed_.wait_for(lock, std::chrono::minutes(1), [&] { return released_.contains(gate); });
}

void Service::answer_scripted(const Json& scripted, const Request& request, Responder& responder) {
  // Delay and hold come before the kind of answer is chosen, so they combine with all of them:
  // {"delayMs": 200, "default": true} gives the built-in answer 200 ms late. After that the first
  // match wins, in the order close, redirect, default, sse, json, body.
  if (auto delay = scripted.value("delayMs", 0); delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  if (scripted.contains("hold")) wait_for_release(scripted["hold"].get<std::string>());
  if (scripted.value("close", false)) return responder.close();
  if (scripted.contains("redirect")) return authorize(request, responder, scripted["redirect"]);
  if (scripted.value("default", false)) return answer_default(request, responder);
  const int status = scripted.value("status", 200);
  Headers headers;
  const Json extra_headers = scripted.value("headers", Json::object());
  for (const auto& [name, value] : extra_headers.items()) {
    headers.emplace_back(name, value.get<std::string>());
  }
  if (scripted.contains("sse")) {
    std::vector<std::string> pieces;
    for (const Json& event : scripted["sse"]) pieces.push_back(event_text(event));
    // The event-stream type is added only if the script names no headers at all; a script that
    // sets any header must give the Content-Type too.
    if (headers.empty()) headers.emplace_back("Content-Type", "text/event-stream");
    return responder.stream(status, headers, pieces, std::chrono::milliseconds(scripted.value("chunkDelayMs", 0)),
                            scripted.value("finish", true));
  }
  if (scripted.contains("json")) {
    headers.emplace_back("Content-Type", "application/json");
    return responder.answer(status, headers, scripted["json"].dump());
  }
  responder.answer(status, headers, scripted.value("body", std::string()));
}

// Reads origin_ without the lock, which holds because main sets it before the server starts
// accepting connections.
void Service::answer_default(const Request& request, Responder& responder) {
  const std::string route = request.method + " " + request.path;
  if (route == "GET /.well-known/openid-configuration") {
    return json_answer(responder, 200,
                       Json{{"issuer", origin_},
                            {"authorization_endpoint", origin_ + "/api/accounts/authorize"},
                            {"token_endpoint", origin_ + "/api/accounts/oauth/token"},
                            {"jwks_uri", origin_ + "/.well-known/jwks.json"},
                            {"revocation_endpoint", origin_ + "/api/accounts/oauth/revoke"}});
  }
  if (route == "GET /.well-known/jwks.json") return json_answer(responder, 200, keys_.key_set());
  if (route == "GET /api/accounts/authorize") return authorize(request, responder, Json::object());
  if (route == "POST /api/accounts/oauth/token") return token(request, responder);
  if (route == "POST /api/accounts/oauth/revoke") return revoke(request, responder);
  if (route == "GET /v1/models") return models(request, responder);
  if (route == "POST /v1/responses") return responses(request, responder);
  json_answer(responder, 404, Json{{"error", {{"code", "not_found"}}}});
}

// Sends the browser back to the redirect address with a code, as the
// account service does once the person allowed the sign-in. `overrides`
// replaces query members (null removes one).
void Service::authorize(const Request& request, Responder& responder, const Json& overrides) {
  const std::string& query = request.query;
  std::string client = form(query, "client_id");
  const std::string redirect = form(query, "redirect_uri");
  Json members;
  {
    std::lock_guard lock(mutex_);
    const bool new_signin = client == kNewSigninClient;
    if (new_signin) {
      // The same agent host gets the same client id at each sign-in; only its first one registers
      // a new id.
      std::string& registered = host_clients_[form(query, "ext_agent_host_id")];
      if (registered.empty()) registered = "client_" + std::to_string(++counter_);
      client = registered;
    }
    // All ids draw on one counter, so they never repeat. A first new-style sign-in on a fresh
    // service yields client_1 and code-2, and its exchange then yields access-3 and refresh-4.
    const std::string code = "code-" + std::to_string(++counter_);
    // The code is bound to the registered client, so the exchange must name that id and not the
    // one the browser sent. That is why the redirect carries client_id for a new sign-in.
    codes_[code] = Code{client, redirect, form(query, "code_challenge"), form(query, "nonce")};
    members = Json{{"code", code}, {"state", form(query, "state")}};
    if (new_signin) members["client_id"] = client;
  }
  // Overrides change only what the browser receives, not the stored code. {"code": null, "error":
  // "access_denied"} sends back an error and the state without a code. Values other than null must
  // be strings.
  for (const auto& [name, value] : overrides.items()) {
    if (value.is_null()) {
      members.erase(name);
    } else {
      members[name] = value;
    }
  }
  elvast::FormPairs pairs;
  for (const auto& [name, value] : members.items()) pairs.emplace_back(name, value.get<std::string>());
  responder.answer(302, {{"Location", redirect + "?" + elvast::serialize_form_urlencoded(pairs)}}, "");
}

// The caller must hold mutex_, since this changes the counter and both token stores without
// locking.
Json Service::token_answer(const std::string& client, const std::string& nonce) {
  const std::string access = "access-" + std::to_string(++counter_);
  const std::string refresh = "refresh-" + std::to_string(++counter_);
  access_tokens_.insert(access);
  refresh_tokens_[refresh] = Grant{client};
  Json claims{{"iss", origin_}, {"aud", client}, {"iat", now_seconds()}, {"exp", now_seconds() + 3600}};
  if (!nonce.empty()) claims["nonce"] = nonce;
  // Merged last, so the scripted identity can replace the standard claims as well: an identity
  // with "exp": 1 yields an id_token that has long expired.
  claims.update(identity_);
  Json answer{{"access_token", access},       {"refresh_token", refresh}, {"id_token", keys_.sign_jwt(claims)},
              {"token_type", "Bearer"},       {"expires_in", expires_in_}, {"scope", scope_}};
  // Leaves members out of the answer only; the tokens are already recorded and would be accepted.
  // Likewise expires_in is just reported, as access tokens do not expire here.
  for (const std::string& member : omit_) answer.erase(member);
  return answer;
}

void Service::token(const Request& request, Responder& responder) {
  const std::string& body = request.body;
  const std::string grant = form(body, "grant_type");
  const Json refused{{"error", "invalid_grant"}};
  std::lock_guard lock(mutex_);
  // Checked before the grant type, so both the code exchange and the refresh must name the model
  // API as their resource.
  if (form(body, "resource") != origin_ + "/v1") return json_answer(responder, 400, Json{{"error", "invalid_target"}});
  if (grant == "authorization_code") {
    auto it = codes_.find(form(body, "code"));
    if (it == codes_.end()) return json_answer(responder, 400, refused);
    // Copied because erase() ends the entry's life. The code is spent before the checks below, so
    // an exchange with a wrong verifier uses it up too.
    const Code code = it->second;
    codes_.erase(it);
    // The PKCE proof: the verifier's SHA-256 in base64url must equal the challenge stored at the
    // authorize step.
    const bool proven = elvast::base64url_encode(elvast::sha256_digest(form(body, "code_verifier"))) == code.challenge;
    if (!proven || code.client != form(body, "client_id") || code.redirect_uri != form(body, "redirect_uri")) {
      return json_answer(responder, 400, refused);
    }
    return json_answer(responder, 200, token_answer(code.client, code.nonce));
  }
  if (grant == "refresh_token") {
    auto it = refresh_tokens_.find(form(body, "refresh_token"));
    if (it == refresh_tokens_.end() || it->second.revoked || it->second.client != form(body, "client_id")) {
      return json_answer(responder, 400, refused);
    }
    // The entry is marked and not erased, and adding the new token to the map leaves this iterator
    // valid, so its client can still be read on the next line.
    it->second.revoked = true;  // refresh tokens are spent once
    return json_answer(responder, 200, token_answer(it->second.client, ""));
  }
  json_answer(responder, 400, Json{{"error", "unsupported_grant_type"}});
}

// An unknown token or one of another client changes nothing but is answered with 200 as well.
// Access tokens issued earlier keep working.
void Service::revoke(const Request& request, Responder& responder) {
  std::lock_guard lock(mutex_);
  auto it = refresh_tokens_.find(form(request.body, "token"));
  if (it != refresh_tokens_.end() && it->second.client == form(request.body, "client_id")) it->second.revoked = true;
  json_answer(responder, 200, Json::object());
}

// Takes mutex_ itself, so callers must check the token before they lock. The scheme is matched
// exactly: "Bearer access-3" is looked up as "access-3", after the seven characters of the prefix.
bool Service::bearer_valid(const Request& request) {
  const std::string authorization = request.header("authorization");
  std::lock_guard lock(mutex_);
  return authorization.starts_with("Bearer ") && access_tokens_.contains(authorization.substr(7));
}

void Service::models(const Request& request, Responder& responder) {
  if (!bearer_valid(request)) return json_answer(responder, 401, Json{{"error", {{"code", "invalid_token"}}}});
  std::lock_guard lock(mutex_);
  json_answer(responder, 200, Json{{"models", models_.is_null() ? default_models() : models_}});
}

// Echoes the last user message back as a streamed reply.
void Service::responses(const Request& request, Responder& responder) {
  if (!bearer_valid(request)) return json_answer(responder, 401, Json{{"error", {{"code", "invalid_token"}}}});
  const Json body = Json::parse(request.body, nullptr, false);
  const std::string text = "Echo: " + last_user_text(body);
  const Json message{{"type", "message"},
                     {"id", "msg_1"},
                     {"role", "assistant"},
                     {"content", Json::array({Json{{"type", "output_text"}, {"text", text}}})}};
  // The text is split after "Echo: ", which is six characters long: for "hi" the deltas are "Echo:
  // " and "hi". Since the prefix is always there, substr(6) stays in range and never cuts a
  // multi-byte character; an empty message just gives an empty second delta.
  const std::vector<Json> events{
      Json{{"type", "response.created"}, {"response", {{"status", "in_progress"}}}},
      Json{{"type", "response.output_text.delta"}, {"delta", text.substr(0, 6)}},
      Json{{"type", "response.output_text.delta"}, {"delta", text.substr(6)}},
      Json{{"type", "response.output_item.done"}, {"item", message}},
      Json{{"type", "response.completed"},
           {"response",
            {{"status", "completed"},
             {"model", body.value("model", "")},
             {"output", Json::array({message})},
             {"usage", {{"input_tokens", 10}, {"output_tokens", 5}, {"total_tokens", 15}}}}}},
  };
  std::vector<std::string> pieces;
  for (const Json& event : events) pieces.push_back(event_text(event));
  responder.stream(200, {{"Content-Type", "text/event-stream; charset=utf-8"}}, pieces, std::chrono::milliseconds(0),
                   true);
}

}  // namespace fake_chatgpt
