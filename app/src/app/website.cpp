/*
 * Judges what the hosted website says about sign-in and keeps the verdict in memory and in
 * `account.json`. A question starts with a key from next_answer_key, goes to the page as
 * website_request_script and comes back through website_answer_getter. Its outcome then goes to
 * settle_session for a session check or to search_answer for a search. The session in Website sits
 * behind a lock and is reached through snapshot and store. The address functions compare a URL
 * with the origin and hosts that new_website recorded.
 */
#include "app/website.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/try.h"

namespace elvast {
namespace {

constexpr std::string_view kSignInPath = "/cdn-cgi/access/login";
constexpr std::string_view kSignOutPath = "/cdn-cgi/access/logout";
constexpr std::string_view kWaitingForApproval = "Your account is waiting for approval.";
constexpr std::string_view kSignInToSearch = "Sign in to your workspace to search Memory.";

// A JavaScript string literal; bytes that are not UTF-8 become U+FFFD.
std::string literal(const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string host_entry(const Url& url) {
  const auto port = url.port ? url.port : default_port(url.scheme);
  return fmt::format("{}:{}", url.hostname(), port.value_or(0));
}

void forget_account(const Website& website) {
  std::error_code ignored;  // a missing file is what deleting wants anyway
  std::filesystem::remove(website.account_path, ignored);
}

void remember_account(const Website& website, const SitePerson& person) {
  OrderedJson record;
  record["id"] = person.id;
  record["email"] = person.email;
  ignore_failure(write_file_atomically(website.account_path, record.dump()),
                 "a person who cannot be remembered is still signed in; the next check writes again");
}

// An empty result compares unequal to every status code, so an answer without an integer status
// matches none of the callers' checks.
std::optional<int> status_of(const Json& answer) {
  const auto status = answer.find("status");
  if (status == answer.end() || !status->is_number_integer()) return std::nullopt;
  return status->get<int>();
}

// The answer must be an object, since Json::value throws on other types; both callers check that
// first.
bool redirected(const Json& answer) { return answer.value("redirected", false) == true; }

// Reads the remembered person from the file anew, so the status can still name them while the site
// gives no usable answer.
WebsiteSession offline(const Website& website) {
  return WebsiteSession{WebsiteSession::State::offline, read_account_file(website), {}};
}

// Maps an outcome to a state and keeps `account.json` in step. Only a clear word from the site
// changes the file: a person writes it; a sign-in page, a 401, a redirect or a waiting account
// deletes it. Whatever is unclear, such as a 500 or a malformed body, becomes offline and leaves
// the file alone.
WebsiteSession session_of(const Website& website, const AskOutcome& outcome) {
  using State = WebsiteSession::State;
  if (!outcome) {
    switch (outcome.error().kind) {
      case AskError::Kind::sign_in_page:
        forget_account(website);
        return {State::signed_out, std::nullopt, {}};
      // The default session is `unknown`. Nothing was learned about the account, so the file
      // stays.
      case AskError::Kind::not_on_website: return {};
      case AskError::Kind::message: return offline(website);
    }
  }
  const Json& answer = *outcome;
  if (!answer.is_object()) return offline(website);
  const auto status = status_of(answer);
  if (status == 200) {
    if (answer.contains("id") && answer["id"].is_string() && answer.contains("email") && answer["email"].is_string()) {
      SitePerson person{answer["id"].get<std::string>(), answer["email"].get<std::string>()};
      remember_account(website, person);
      return {State::person, person, {}};
    }
    // A 200 without both strings names nobody, but it is no sign-out either, so the remembered
    // person is kept.
    return offline(website);
  }
  // A 403 alone is not enough: without a `waiting` string, and unless it was redirected, it ends
  // as offline below.
  if (status == 403 && answer.contains("waiting") && answer["waiting"].is_string()) {
    forget_account(website);
    const auto error = answer.find("error");
    return {State::waiting, std::nullopt,
            error != answer.end() && error->is_string() ? error->get<std::string>() : std::string(kWaitingForApproval)};
  }
  // With `redirect: "manual"` fetch reports a redirect as an opaque response of status 0, so the
  // flag has to be tested as well. Status 0 with `redirected` true means signed out, while status
  // 0 from a failed request falls through to offline.
  if (status == 401 || redirected(answer)) {
    forget_account(website);
    return {State::signed_out, std::nullopt, {}};
  }
  return offline(website);
}

// The request script, called as (origin, key, action, code). It grants the
// page nothing: it makes one request the site's own page could make, with the
// page's own credentials, and leaves a small answer object for collection.
constexpr std::string_view kRequestScript = R"JS(
// Asks the Elvast website one question with its own same-origin request and
// leaves the answer under a one-time window property.
function (origin, key, action, code) {
  if (location.origin !== origin) return "elsewhere";
  const answer = { done: false };
  window[key] = answer;
  // A page being left cancels its requests: that is no word from the site,
  // so the answer stays open and the page that follows is asked instead.
  let leaving = false;
  addEventListener("pagehide", () => { leaving = true; }, { once: true });
  const options = { cache: "no-store", credentials: "same-origin", redirect: "manual", headers: { Accept: "application/json" } };
  let path = "/elvast/api/session";
  if (action === "approve") {
    path = "/elvast/api/client/login/approve";
    options.method = "POST";
    options.headers = { "Content-Type": "application/json" };
    options.body = JSON.stringify({ code });
  } else if (action === "search") {
    path = "/elvast/api/memory/search?q=" + encodeURIComponent(String(code).slice(0, 200)) + "&limit=8";
  }
  fetch(path, options).then(async (response) => {
    answer.status = response.status;
    answer.redirected = response.type === "opaqueredirect";
    let body = {};
    try { body = await response.json(); } catch (_) { body = {}; }
    if (!body || typeof body !== "object") body = {};
    for (const name of ["id", "email", "waiting"]) if (typeof body[name] === "string") answer[name] = body[name];
    if (typeof body.error === "string") answer.error = body.error.slice(0, 300);
    if (Array.isArray(body.results)) {
      answer.results = body.results.slice(0, 8).map((hit) => {
        const text = (value) => (typeof value === "string" ? value : "");
        const item = hit && typeof hit === "object" ? hit : {};
        return { id: text(item.id), type: text(item.type), title: text(item.title).slice(0, 120), snippet: text(item.snippet).slice(0, 200) };
      });
    }
  }, () => { answer.status = 0; }).finally(() => { if (!leaving) answer.done = true; });
  return "sent";
}
)JS";

}  // namespace

// Returns a copy made under the lock, so the caller sees state, person and message from the same
// store call.
WebsiteSession Website::snapshot() const {
  std::lock_guard guard(lock_);
  return session_;
}

void Website::store(WebsiteSession session) {
  std::lock_guard guard(lock_);
  session_ = std::move(session);
}

std::expected<std::shared_ptr<Website>, std::string> new_website(std::string_view address,
                                                                 std::optional<std::string> gateway,
                                                                 const std::filesystem::path& data_folder) {
  auto site = parse_url(address);
  if (!site) return std::unexpected(fmt::format("Elvast address: \"{}\" is not a valid address.", address));
  auto website = std::make_shared<Website>();
  website->origin = site->origin();
  website->hosts.push_back(host_entry(*site));
  if (gateway) {
    // Adds the port so that the entry has the form host_entry builds: `access.example.test`
    // becomes `access.example.test:443`.
    if (gateway->find(':') == std::string::npos) *gateway += ":443";
    website->hosts.push_back(*gateway);
  }
  // The moves come after the last reads of *site and *gateway above.
  website->site = std::move(*site);
  website->gateway = std::move(gateway);
  website->account_path = data_folder / "account.json";
  return website;
}

bool is_website_address(const Website& website, const Url& address) {
  const bool qualifies = address.scheme == "https" ||
                         (address.scheme == "http" && website.site.scheme == "http" && address.hostname() == "127.0.0.1");
  if (!qualifies) return false;
  const std::string entry = host_entry(address);
  return std::find(website.hosts.begin(), website.hosts.end(), entry) != website.hosts.end();
}

bool is_access_sign_in_address(const Website& website, const Url& address) {
  if (website.gateway && address.scheme == "https" && host_entry(address) == *website.gateway) return true;
  // A prefix match, so longer paths that begin this way count too; the sign-out check wants its
  // path exactly.
  return address.origin() == website.origin && address.pathname().starts_with(kSignInPath);
}

bool is_site_sign_out_address(const Website& website, const Url& address) {
  return address.origin() == website.origin && address.pathname() == kSignOutPath;
}

void record_site_sign_out(Website& website) {
  website.store(WebsiteSession{WebsiteSession::State::signed_out, std::nullopt, {}});
  // With the file gone, a later offline result names nobody.
  forget_account(website);
}

// Resets only the state in memory to `unknown`; `account.json` stays, so an offline check can
// still name the person.
void forget_site_session(Website& website) { website.store(WebsiteSession{}); }

// Needs both fields as strings; if one is missing or of another type the result is nobody, not
// half a person. Other fields are ignored.
std::optional<SitePerson> read_account_file(const Website& website) {
  const auto record = read_json_file(website.account_path);
  if (!record || !record->is_object()) return std::nullopt;
  const auto id = record->find("id");
  const auto email = record->find("email");
  if (id == record->end() || !id->is_string() || email == record->end() || !email->is_string()) return std::nullopt;
  return SitePerson{id->get<std::string>(), email->get<std::string>()};
}

WebsiteSession settle_session(Website& website, const AskOutcome& outcome) {
  WebsiteSession session = session_of(website, outcome);
  website.store(session);
  return session;
}

// The result has a `results` array in every case. A `reason` is added only when the search did not
// succeed, so an empty list without one means that nothing was found or listed.
Json search_answer(const AskOutcome& outcome) {
  auto without = [](std::string_view reason) { return Json{{"results", Json::array()}, {"reason", reason}}; };
  if (!outcome) {
    switch (outcome.error().kind) {
      case AskError::Kind::sign_in_page: return without(kSignInToSearch);
      case AskError::Kind::not_on_website: return without("Your workspace is still loading.");
      case AskError::Kind::message: return without(outcome.error().message);
    }
  }
  const Json& answer = *outcome;
  const auto status = answer.is_object() ? status_of(answer) : std::nullopt;
  if (status == 200) {
    const auto results = answer.find("results");
    return Json{{"results", results != answer.end() && results->is_array() ? *results : Json::array()}};
  }
  // A waiting account also answers 403 and gets the same request to sign in. As with the session
  // check, a redirect shows only in the flag, not in the status.
  if (status == 401 || status == 403 || (answer.is_object() && redirected(answer))) return without(kSignInToSearch);
  return without("Memory could not be searched right now.");
}

Json website_status_json(const Website& website) {
  const WebsiteSession session = website.snapshot();
  using State = WebsiteSession::State;
  switch (session.state) {
    // Relies on the `person` state carrying a person, as session_of makes sure; for offline the
    // person is optional and is checked.
    case State::person: return Json{{"state", "person"}, {"id", session.person->id}, {"email", session.person->email}};
    case State::waiting: return Json{{"state", "waiting"}, {"message", session.message}};
    case State::signed_out: return Json{{"state", "signed-out"}};
    case State::offline: {
      Json status{{"state", "offline"}};
      if (session.person) {
        status["id"] = session.person->id;
        status["email"] = session.person->email;
      }
      return status;
    }
    case State::unknown: break;
  }
  return Json{{"state", "unknown"}};
}

// Wraps the function in parentheses and calls it at once. The arguments are written as JSON
// strings, so a quote in `code` arrives escaped and stays inside its literal. The script itself
// returns only "elsewhere" or "sent", because the request finishes later; the answer has to be
// collected with website_answer_getter and the same key.
std::string website_request_script(const Website& website, const std::string& key, const std::string& action,
                                   const std::string& code) {
  const std::string arguments =
      literal(website.origin) + "," + literal(key) + "," + literal(action) + "," + literal(code);
  return "(" + std::string(kRequestScript) + ")(" + arguments + ")";
}

// Meant to be run repeatedly until it stops giving null, which means the request is still open.
// "gone" means the page has nothing under the key: it was replaced by another page, or the answer
// was already handed out.
std::string website_answer_getter(const std::string& key) {
  return "(function (key) { const a = window[key]; if (!a) return \"gone\"; if (!a.done) return null; delete window[key]; "
         "return a; })(" +
         literal(key) + ")";
}

// The counter sets apart keys made within the same clock tick, also across threads, since
// fetch_add is atomic. The time sets apart records that each count from 0. A clock before 1970 is
// clamped to 0, which keeps a minus sign out of the key.
std::string next_answer_key(Website& website) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  const std::uint64_t number = website.request_counter.fetch_add(1);
  return fmt::format("__elvast_app_{:x}_{:x}", nanoseconds, number);
}

}  // namespace elvast
