/*
 * Plays the site that surrounds the client API and issues bearer tokens by device sign-in. The
 * device asks for a code, the page approves it under its cookie, and the device's next poll trades
 * code and secret for a token, so start, approve and token have to come in that order. Codes,
 * tokens and their shared counter live in memory under one lock. A request that matches no route
 * here is left to the caller, which can later ask whether a token is still valid.
 */
#include "hosted_site.h"

#include "core/json.h"
#include "workspace_service.h"

namespace fake_workspace {
namespace {

using elvast::Json;
using fake_chatgpt::Request;
using fake_chatgpt::Responder;

constexpr std::string_view kCookie = "workspace_session=1";

void answer_json(Responder& responder, int status, const Json& body) {
  responder.answer(status, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, body.dump());
}

// Padding both ends lets one search match the whole pair at any position: "a=1;
// workspace_session=1" is found, while "workspace_session=10" and the signed-out value
// "workspace_session=0" are not.
bool has_cookie(const Request& request) {
  const std::string cookies = "; " + request.header("cookie") + ";";
  return cookies.find("; " + std::string(kCookie) + ";") != std::string::npos;
}

// Malformed JSON parses to a discarded value instead of throwing; like an array or a number it
// becomes {}, so callers fall back to their defaults.
Json body_object(const Request& request) {
  Json body = Json::parse(request.body, nullptr, false);
  return body.is_object() ? body : Json::object();
}

std::string bearer(const Request& request) {
  const std::string value = request.header("authorization");
  return value.starts_with("Bearer ") ? value.substr(7) : std::string();
}

// The page a person sees in the main-site tab: who is signed in, and the
// buttons that sign in (setting the cookie the site's gateway would) or out.
std::string page(const Account& account, bool signed_in) {
  const std::string who = signed_in ? "Signed in as " + account.email : "Signed out";
  // The cookie is HttpOnly and the script cannot read it, so the buttons reload the page after the
  // post and the server writes the new state into it.
  return R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Fake workspace</title>
<style>
body { margin: 0; padding: 20px 28px; font: 15px system-ui, sans-serif; color: #1d2a22; background: #f7f8f5; }
header { display: flex; gap: 14px; align-items: center; } h1 { flex: 1; font-size: 19px; }
</style></head>
<body><header><h1>Fake workspace</h1><span id="who">)" +
         who + R"(</span>
<button type="button" id="sign-in">Sign in</button><button type="button" id="sign-out">Sign out</button></header>
<main><p>Memory on the company server.</p></main>
<script>
const post = (path) => fetch(path, { method: 'POST', credentials: 'same-origin' }).then(() => location.reload());
document.getElementById('sign-in').addEventListener('click', () => post('/elvast/test/sign-in'));
document.getElementById('sign-out').addEventListener('click', () => post('/elvast/test/sign-out'));
</script></body></html>)";
}

}  // namespace

// Takes the lock itself, so it must not be called from handle(), which already holds this
// non-recursive mutex.
bool HostedSite::accepts(const std::string& token) const {
  std::lock_guard held(lock_);
  return tokens_.contains(token);
}

bool HostedSite::handle(const Request& request, Responder& responder) {
  const std::string& path = request.path;
  const bool post = request.method == "POST";
  std::lock_guard held(lock_);
  if (post && path == "/elvast/test/sign-in") {
    responder.answer(204, {{"Set-Cookie", std::string(kCookie) + "; Path=/; Secure; HttpOnly; SameSite=Lax"}}, "");
    return true;
  }
  if (post && path == "/elvast/test/sign-out") {
    responder.answer(204, {{"Set-Cookie", "workspace_session=0; Path=/; Secure; HttpOnly; Max-Age=0"}}, "");
    return true;
  }
  if (request.method == "GET" && path == "/elvast/api/session") {
    if (!has_cookie(request)) answer_json(responder, 401, Json{{"error", "Sign in first."}});
    else answer_json(responder, 200, Json{{"id", account_.id}, {"email", account_.email}});
    return true;
  }
  if (post && path == "/elvast/api/client/login/approve") {
    if (!has_cookie(request)) {
      answer_json(responder, 401, Json{{"error", "Sign in first."}});
      return true;
    }
    // A missing code looks up "", which is never a key because keys start with "CODE-", and so
    // gets the 404.
    const auto code = codes_.find(body_object(request).value("code", ""));
    if (code == codes_.end()) {
      answer_json(responder, 404, Json{{"error", "That code is not known."}});
      return true;
    }
    // Approval just marks the code; the token is made when the device polls next.
    code->second.approved = true;
    answer_json(responder, 200, Json{{"ok", true}});
    return true;
  }
  if (post && path == "/elvast/client/login/start") {
    // Codes and tokens draw on one counter: a first sign-in gives CODE-1, then site-token-2, and
    // renewing that gives site-token-3.
    const std::string code = "CODE-" + std::to_string(++counter_);
    codes_[code] = Code{"secret-" + code};
    answer_json(responder, 201, Json{{"code", code}, {"secret", "secret-" + code},
                                     {"approveUrl", "https://" + request.header("host") + "/elvast/"}, {"pollSeconds", 1}});
    return true;
  }
  if (post && path == "/elvast/client/login/token") {
    const Json body = body_object(request);
    const auto code = codes_.find(body.value("code", ""));
    // An unknown code and a wrong secret get the same answer. An unapproved code stays stored, so
    // the device can poll again after the 202.
    if (code == codes_.end() || code->second.secret != body.value("secret", "")) {
      answer_json(responder, 410, Json{{"error", "That code is not known."}});
    } else if (!code->second.approved) {
      answer_json(responder, 202, Json::object());
    } else {
      // A code is good for one token; polling with it again gets 410.
      codes_.erase(code);
      const std::string token = "site-token-" + std::to_string(++counter_);
      tokens_.insert(token);
      answer_json(responder, 200, Json{{"token", token}});
    }
    return true;
  }
  if (post && path == "/elvast/client/session/renew") {
    const std::string token = bearer(request);
    // Erasing both checks and retires the old token. The account's configured token is not kept in
    // this set, so it cannot be renewed here.
    if (!tokens_.erase(token)) {
      answer_json(responder, 401, Json{{"error", "Sign in again."}});
      return true;
    }
    const std::string fresh = "site-token-" + std::to_string(++counter_);
    tokens_.insert(fresh);
    answer_json(responder, 200, Json{{"token", fresh}});
    return true;
  }
  if (post && path == "/elvast/client/session/logout") {
    tokens_.erase(bearer(request));
    responder.answer(204, {}, "");
    return true;
  }
  // Every other address under the site's root is its page, whatever route
  // the tab opened it at.
  if (request.method == "GET" && path.starts_with("/elvast") && !path.starts_with("/elvast/api/") &&
      !path.starts_with("/elvast/client/")) {
    responder.answer(200, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}},
                     page(account_, has_cookie(request)));
    return true;
  }
  // Client API addresses such as /elvast/client/api/session end up here, and the caller hands them
  // to the workspace service.
  return false;
}

}  // namespace fake_workspace
