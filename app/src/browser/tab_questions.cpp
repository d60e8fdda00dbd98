/*
 * Turns what tab pages reply to scripts into one verdict: nothing, unsaved or unknown. The
 * workspace check picks the tabs and hands them either to the loop for local applications or to
 * the one for main-site pages, and both evaluate through the same helper, which keeps a failed
 * evaluation apart from an unusable reply. A page that fails, is still loading or replies oddly
 * counts as unknown, not as nothing. Handing over a carried request takes a separate path that
 * reads the shared App state and ignores the page's reply.
 */
#include "browser/tab_questions.h"


#include "browser/browser_views.h"
#include "commands/tab_labels.h"
#include "core/url.h"
#include "shell/window_shell.h"

namespace elvast::browser {
namespace {

constexpr std::string_view kLocalReason = "A local tab has unfinished work or an operation in progress.";
constexpr std::string_view kHostedReason = "The workspace holds unsaved work (an unsent message, or edits still saving).";

// The site's own leaving check, run without telling the page: it only reads.
// A page speaks of loading only while it really loads: once loaded, its own
// leaving check decides, whether or not it shows the site's application
// (a page without it holds nothing the check would not know of).
constexpr std::string_view kLeavingCheck = R"((origin) => {
  if (location.origin !== origin) return { state: 'elsewhere' };
  if (document.readyState !== 'complete') return { state: 'loading' };
  const event = new Event('beforeunload', { cancelable: true });
  window.dispatchEvent(event);
  return { state: event.defaultPrevented ? 'unsaved' : 'clean' };
})";

// The expression names a function in the page, not its result; the caller adds the call, so it can
// first test that the function exists.
struct LocalProbe {
  std::string_view name;
  std::string_view expression;
};

// Every label that is neither Memory nor Devices falls through to Corvana, so callers must first
// filter with is_local_app_tab_label, as the loop below does.
LocalProbe local_probe(std::string_view label) {
  if (is_memory_tab_label(label)) return {"Memory", "window.__elvastLocalMemory?.unsaved"};
  if (is_devices_tab_label(label)) return {"Devices", "window.__elvastLocalDevices?.busy"};
  return {"Corvana", "window.__elvastLocalCorvana?.unsaved"};
}

WorkAnswer unknown(std::string sentence) { return {WorkAnswer::Kind::unknown, std::move(sentence)}; }

}  // namespace

// The error side carries only a failure of the evaluation itself. Text that is not JSON comes back
// as a JSON null, so callers must check the type of the value before using it.
std::expected<Json, std::string> eval_with_answer(shell::WindowShell& shell, const std::string& label,
                                                  const std::string& script, std::chrono::milliseconds limit) {
  auto text = shell.evaluate_and_wait(label, script, limit);
  if (!text) return std::unexpected(text.error());
  // The false argument turns parse exceptions off; bad text gives a discarded value instead.
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return Json(nullptr);
  if (value.is_string()) {
    const auto& inner = value.get_ref<const std::string&>();
    // A page that returns JSON.stringify({id: 1}) arrives as a string and leaves here as the
    // object. A plain word such as "sent" does not start with a brace and stays a string.
    if (inner.starts_with('{')) {
      Json reread = Json::parse(inner, nullptr, false);
      if (!reread.is_discarded()) return reread;
    }
  }
  return value;
}

WorkAnswer ask_local_tab_busy(shell::WindowShell& shell, const std::vector<std::string>& labels) {
  for (const auto& label : labels) {
    if (!is_local_app_tab_label(label)) continue;
    const LocalProbe probe = local_probe(label);
    // Yields true or false once the page has installed its function and null before that. The
    // optional chaining in the expression makes typeof see 'undefined' instead of throwing when
    // the object is absent, and Boolean() keeps other return values from being mistaken for "not
    // ready".
    const std::string script = "typeof " + std::string(probe.expression) + " === 'function' ? Boolean((" +
                               std::string(probe.expression) + ")()) : null";
    auto answer = eval_with_answer(shell, label, script);
    if (!answer) return unknown(std::string(probe.name) + " on this computer did not answer (" + answer.error() + ").");
    if (answer->is_boolean() && answer->get<bool>()) return {WorkAnswer::Kind::unsaved, {}};
    if (answer->is_boolean()) continue;
    return unknown(std::string(probe.name) + " on this computer is still loading.");
  }
  return {};
}

WorkAnswer ask_main_tab_unsaved(shell::WindowShell& shell, const std::string& website_origin,
                                const std::vector<std::string>& labels, const Website* website) {
  // Kept instead of returned at once, because a later tab may still report unsaved work, which
  // outranks an unknown.
  std::optional<std::string> first_sentence;
  for (const auto& label : labels) {
    auto address = shell.webview_url(label);
    std::string sentence;
    if (!address) {
      sentence = "The Elvast tab could not be asked (" + address.error() + ").";
    } else {
      auto parsed = parse_url(*address);
      const bool on_site = parsed && parsed->origin() == website_origin;
      // The access gateway's sign-in pages, on its own host or the site's,
      // hold nothing to lose.
      if (on_site && parsed->pathname().starts_with("/cdn-cgi/access/login")) continue;
      if (parsed && website && is_access_sign_in_address(*website, *parsed)) continue;
      // Off the site no script is run; a made-up "elsewhere" state takes the same path as a real
      // reply. Json(...).dump() quotes and escapes the origin so that it is a valid JavaScript
      // string argument.
      auto answer = on_site ? eval_with_answer(shell, label,
                                               "(" + std::string(kLeavingCheck) + ")(" + Json(website_origin).dump() + ")")
                            : std::expected<Json, std::string>(Json{{"state", "elsewhere"}});
      if (!answer) {
        sentence = "The Elvast tab did not answer (" + answer.error() + ").";
      } else {
        // A reply that is no object, or has no state, becomes null here and ends in the last
        // sentence below.
        const Json state = answer->is_object() ? answer->value("state", Json()) : Json();
        if (state == "clean") continue;
        if (state == "unsaved") return {WorkAnswer::Kind::unsaved, {}};
        sentence = state == "loading"     ? "The Elvast tab is still loading."
                   : state == "elsewhere" ? "The Elvast tab is not showing Elvast."
                                          : "The Elvast tab gave no answer about unsaved work.";
      }
    }
    if (!first_sentence) first_sentence = sentence;
  }
  if (first_sentence) return unknown(*first_sentence);
  return {};
}

Json check_workspace_work(AppHandle& handle, const std::string& website_origin, const std::optional<std::string>& tab) {
  auto& shell = handle.shell();
  std::vector<std::string> chosen;
  // An id without a web view leaves the list empty, and an empty list is answered with nothing.
  if (tab) {
    if (auto label = find_tab_webview(shell, *tab)) chosen.push_back(*label);
  } else {
    chosen = hosted_tab_webviews(handle);
  }
  WorkAnswer answer;
  bool local = std::any_of(chosen.begin(), chosen.end(), [](const std::string& l) { return is_local_app_tab_label(l); });
  if (local) {
    answer = ask_local_tab_busy(shell, chosen);
  } else {
    auto app = handle.app();
    answer = ask_main_tab_unsaved(shell, website_origin, chosen, app ? app->website.get() : nullptr);
    if (!tab && answer.kind == WorkAnswer::Kind::nothing) {
      // Set before the second round so that an unsaved answer from it gets the local reason. This
      // round runs only when no single tab was named and the main-site tabs had nothing to lose.
      local = true;
      answer = ask_local_tab_busy(shell, local_app_tab_webviews(shell));
    }
  }
  switch (answer.kind) {
    case WorkAnswer::Kind::nothing: return Json{{"work", "nothing"}};
    case WorkAnswer::Kind::unsaved:
      return Json{{"work", "unsaved"}, {"reason", local ? kLocalReason : kHostedReason}};
    case WorkAnswer::Kind::unknown: break;
  }
  return Json{{"work", "unknown"}, {"reason", answer.sentence}};
}

void carry_to_hosted_tab(AppHandle& handle, const std::string& tab, const std::string& label) {
  auto app = handle.app();
  if (!app) return;
  // Copies the request out, so the script is sent after the access to the shared map has ended.
  // The entry stays in the map; close_tab is what erases it for a hosted tab.
  auto item = app->browser.carried_requests.with([&](const auto& requests) -> std::optional<Json> {
    auto found = requests.find(tab);
    if (found == requests.end()) return std::nullopt;
    return found->second;
  });
  if (!item) return;
  // Optional chaining makes this a no-op in a page that has not defined the receiving function.
  handle.shell().evaluate(label, "window.__elvastBeta?.carry?.(" + item->dump() + ")", [](shell::Result<std::string>) {},
                          kPageAnswerLimit);
}

}  // namespace elvast::browser
