/*
 * Puts questions to the hosted site by starting a request inside a main-site tab's page and then
 * polling that page for the result. Each round checks the tab's address, sends a script under a
 * new key and reads the answer back with that key; a page replaced in between starts another round
 * unless the action was an approval. The public methods resolve the tab, run this exchange and
 * translate its outcome into session or answer kinds. They sleep between polls, which is why they
 * must stay off the event loop.
 */
#include "browser/tab_website.h"

#include <chrono>
#include <thread>

#include "browser/browser_views.h"
#include "browser/tab_questions.h"
#include "commands/tab_labels.h"
#include "core/url.h"
#include "shell/window_shell.h"

namespace elvast::browser {
namespace {

constexpr auto kPollEvery = std::chrono::milliseconds(120);
// Covers a whole exchange, including rounds asked again, because the deadline is fixed before the
// first one.
constexpr auto kAnswerPatience = std::chrono::seconds(12);
constexpr auto kLoadingRetryEvery = std::chrono::milliseconds(300);
// Thirty waits of 300 ms make about nine seconds of waiting, plus the time the attempts themselves
// take.
constexpr int kLoadingRetries = 30;
constexpr std::string_view kTabMovedOn = "The Elvast tab moved on; try again.";

// The main-site web view a tab id or label names; none for anything else.
std::optional<std::string> tab_label(const shell::WindowShell& shell, const std::string& tab) {
  std::string label = tab;
  // An id such as "tab-7" becomes the label "elvast-tab-7"; anything else is taken as a label
  // already and must be "elvast" or a main-site tab label.
  if (tab.starts_with("tab-")) {
    if (!is_tab_id(tab)) return std::nullopt;
    label = "elvast-" + tab;
  }
  if (label != "elvast" && !is_main_site_tab_label(label)) return std::nullopt;
  if (!shell.has_webview(label)) return std::nullopt;
  return label;
}

// An offline session keeps its person while being reported as unreachable, so callers can still
// name who was signed in. An unknown state gives the default session, the same result as a tab
// that does not exist.
SiteSession as_site_session(const WebsiteSession& session) {
  using State = WebsiteSession::State;
  switch (session.state) {
    case State::person: return {SiteSession::Kind::person, session.person, {}};
    case State::waiting: return {SiteSession::Kind::message, std::nullopt, session.message};
    case State::signed_out: return {SiteSession::Kind::signed_out, std::nullopt, {}};
    case State::offline: return {SiteSession::Kind::unreachable, session.person, {}};
    case State::unknown: break;
  }
  return {};
}

}  // namespace

// The handle is kept as a plain pointer and must outlive this object; the website record is
// shared.
TabWebsite::TabWebsite(AppHandle& handle, std::shared_ptr<Website> website)
    : handle_(&handle), website_(std::move(website)) {}

std::optional<std::string> TabWebsite::first_tab() const { return first_hosted_tab_webview(*handle_); }

AskOutcome ask_through_tab(shell::WindowShell& shell, Website& website, const std::string& label,
                           const std::string& action, const std::string& code) {
  const auto deadline = std::chrono::steady_clock::now() + kAnswerPatience;
  for (;;) {
    auto current = shell.webview_url(label);
    if (!current) return std::unexpected(AskError{AskError::Kind::message, current.error()});
    const auto address = parse_url(*current);
    // Checked anew in each round, since the tab may have gone to another address. The sign-in page
    // gets its own error kind because waiting will not get past it, unlike a page still on its way
    // to the site.
    if (!address || address->origin() != website.origin) {
      if (address && is_access_sign_in_address(website, *address)) return std::unexpected(AskError{AskError::Kind::sign_in_page, {}});
      return std::unexpected(AskError{AskError::Kind::not_on_website, {}});
    }
    // The same key goes into the request script and the getter, which ties the polled answer to
    // this round's request.
    const std::string key = next_answer_key(website);
    auto sent = eval_with_answer(shell, label, website_request_script(website, key, action, code));
    if (!sent) return std::unexpected(AskError{AskError::Kind::message, sent.error()});
    // The view names the site while the page it still shows is another one:
    // the site's page has not arrived yet.
    if (*sent == Json("elsewhere")) return std::unexpected(AskError{AskError::Kind::not_on_website, {}});
    if (*sent != Json("sent")) return std::unexpected(AskError{AskError::Kind::message, std::string(kTabMovedOn)});
    const std::string getter = website_answer_getter(key);
    for (;;) {
      std::this_thread::sleep_for(kPollEvery);
      auto collected = eval_with_answer(shell, label, getter);
      if (!collected) return std::unexpected(AskError{AskError::Kind::message, collected.error()});
      if (collected->is_object()) return *collected;
      // Tested after the answer, so one that arrives on the last poll still counts, and before
      // "gone", so a tab that keeps reloading cannot prolong the wait. Any other reply means the
      // answer is still pending.
      if (std::chrono::steady_clock::now() > deadline) {
        return std::unexpected(AskError{AskError::Kind::message, "Elvast did not answer in time."});
      }
      if (*collected == Json("gone")) break;
    }
    // The page asked was replaced before it answered (the tab reloaded or
    // went home meanwhile); a question that only reads is asked of the page
    // that replaced it, an approval is never sent twice.
    if (action == "approve") return std::unexpected(AskError{AskError::Kind::message, std::string(kTabMovedOn)});
  }
}

SiteSession TabWebsite::check_tab_session(const std::string& tab) {
  const auto label = tab_label(handle_->shell(), tab);
  if (!label) return {};
  AskOutcome outcome = ask_through_tab(handle_->shell(), *website_, *label, "session", "");
  // A tab still loading gets a few seconds to reach the site.
  for (int retry = 0; retry < kLoadingRetries && !outcome && outcome.error().kind == AskError::Kind::not_on_website;
       ++retry) {
    std::this_thread::sleep_for(kLoadingRetryEvery);
    outcome = ask_through_tab(handle_->shell(), *website_, *label, "session", "");
  }
  return as_site_session(settle_session(*website_, outcome));
}

SiteAnswer TabWebsite::ask_website(const std::string& tab, const std::string& key, const Json& value) {
  const auto label = tab_label(handle_->shell(), tab);
  if (!label) return {SiteAnswer::Kind::not_ready, {}, {}};
  // The key serves as the action name, and a value that is not a string is sent as an empty code.
  // Unlike the session check this makes one attempt, so a tab not yet on the site is reported as
  // not ready.
  const AskOutcome outcome = ask_through_tab(handle_->shell(), *website_, *label, key, value.is_string() ? value.get<std::string>() : std::string());
  if (outcome) return {SiteAnswer::Kind::answer, *outcome, {}};
  switch (outcome.error().kind) {
    case AskError::Kind::sign_in_page: return {SiteAnswer::Kind::sign_in_needed, {}, {}};
    case AskError::Kind::not_on_website: return {SiteAnswer::Kind::not_ready, {}, {}};
    case AskError::Kind::message: break;
  }
  return {SiteAnswer::Kind::failed, {}, outcome.error().message};
}

std::optional<SitePerson> TabWebsite::remembered_person() const { return read_account_file(*website_); }

Json TabWebsite::status_json() const { return website_status_json(*website_); }

void connect_hosted_site(AppHandle& handle, App& app) {
  // Without a website record the hosted site is left as it was, so its users must be ready to find
  // none.
  if (app.website) app.hosted_site = std::make_shared<TabWebsite>(handle, app.website);
}

}  // namespace elvast::browser
