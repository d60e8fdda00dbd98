/*
 * Carries out what the shell page asks of its tabs. run_browser_action turns the calling page into
 * its window, stores the chrome inset and builds an Action for that one call, which picks a method
 * by the action's name. Opening keeps one order: open the tab, lay the window out, make the tab
 * the shown view, with a failed open ending the call before the rest. Questions about releases go
 * to the delivery service.
 */
#include "browser/browser_actions.h"

#include <cmath>
#include <future>
#include <thread>

#include "browser/browser_views.h"
#include "browser/browser_windows.h"
#include "browser/tab_questions.h"
#include "browser/tab_layout.h"
#include "browser/tab_views.h"
#include "commands/main_window.h"
#include "commands/tab_labels.h"
#include "core/try.h"
#include "corvana/api/routes/corvana_services.h"
#include "corvana/store/projects.h"
#include "core/url.h"

namespace elvast::browser {
namespace {

// The context of one call. Apart from the window's label it holds references to the caller's
// objects, so it must not outlive run_browser_action.
struct Action {
  AppHandle& handle;
  App& app;
  const WindowEnvironment& environment;
  const BrowserTabArgs& args;
  std::string window;

  const std::string* tab() const { return args.tab ? &*args.tab : nullptr; }

  // Opens or shows the tab in the caller's window, lays the window out and
  // makes the tab the window's shown view.
  CommandAnswer show(TabKind kind) {
    if (!args.tab) return command_refusal("That tab is not open.");
    // A missing navigate counts as false, so showing a tab that is already open keeps its page
    // even when the request carries another url. A failed open returns here, leaving the layout
    // and the shown view alone.
    TRY(open_tab(handle, environment, kind, {window, *args.tab, args.url, args.navigate.value_or(false)}));
    layout_window(handle, window);
    set_shown_view(handle, window, shown_view_of(kind, *args.tab));
    return command_ok();
  }

  CommandAnswer close(TabKind kind) {
    if (!args.tab) return command_refusal("That tab is not open.");
    return command_answer_of(close_tab(handle, kind, *args.tab));
  }

  // Does what show does, and also leaves a chat request for the tab in carried_requests. A tab
  // that was open and is not navigating is served through carry_to_hosted_tab; otherwise the
  // request stays there until the site's page asks for it.
  CommandAnswer hosted() {
    if (!args.tab) return command_refusal("That tab is not open.");
    const auto& request = args.request;
    // A request that is not a chat with string text is passed over, not refused: the tab still
    // opens. The kind is read with a default, so an object without one does not throw.
    if (request && request->is_object() && request->value("kind", Json()).is_string() &&
        (*request)["kind"] == "chat" && request->contains("text") && (*request)["text"].is_string()) {
      // Copies just these two fields, so nothing else in the page's request travels on. A second
      // request for the same tab replaces one still waiting.
      Json carried{{"kind", "chat"}, {"text", (*request)["text"]}};
      app.browser.carried_requests.with([&](auto& requests) { requests[*args.tab] = carried; });
    }
    const std::string label = tab_label(TabKind::hosted, *args.tab);
    // Must be read before open_tab: afterwards a tab just made looks the same as one that was
    // already open.
    const bool existed = handle.shell().has_webview(label);
    TRY(open_tab(handle, environment, TabKind::hosted, {window, *args.tab, args.url, args.navigate.value_or(false)}));
    if (existed && !args.navigate.value_or(false) && handle.shell().has_webview(label)) {
      carry_to_hosted_tab(handle, *args.tab, label);
    }
    layout_window(handle, window);
    set_shown_view(handle, window, shown_view_of(TabKind::hosted, *args.tab));
    return command_ok();
  }

  // Accepts the page's record only if its id is the very string in args.tab. For tab-1, an id of
  // "tab-1" passes, while the number 1 or another tab's id gives nullopt, and detach and move_to
  // then refuse.
  std::optional<Json> checked_record() const {
    const auto& record = args.record;
    if (!record || !record->is_object() || !args.tab) return std::nullopt;
    auto id = record->find("id");
    if (id == record->end() || !id->is_string() || *id != *args.tab) return std::nullopt;
    return *record;
  }

  // A missing group is sent as null, so the receiving page finds both keys either way.
  Json arrival(const Json& record) const {
    return Json{{"record", record}, {"group", args.group.value_or(Json(nullptr))}};
  }

  CommandAnswer detach() {
    if (!args.tab) return command_refusal("That tab is not open.");
    auto record = checked_record();
    if (!record) return command_refusal("The tab's record is missing.");
    auto opened = open_new_window(environment, window, {arrival(*record)});
    if (!opened) return std::unexpected(opened.error());
    // Reached only once the new window has opened, so a failed open leaves the shown views as they
    // were.
    reset_shown_views(app, ShownView::of(ShownView::Kind::site, *args.tab));
    return Json{{"ok", true}, {"window", *opened}};
  }

  // Hands over the tab's record, not its view: the target window's shell page is sent
  // "tab-arrived", and nothing here moves or closes a webview.
  CommandAnswer move_to() {
    if (!args.tab) return command_refusal("That tab is not open.");
    auto record = checked_record();
    if (!record) return command_refusal("The tab's record is missing.");
    const auto& target = args.to_window;
    // The label's form is checked before the window is looked up. With "win-012", or the caller's
    // own window, the answer is "Which window?"; "win-9" is well formed and gets the next refusal
    // when no such window is open.
    if (!target || !is_main_window_label(*target) || *target == window) return command_refusal("Which window?");
    auto& shell = handle.shell();
    if (!shell.has_window(*target)) return command_refusal("That window is not open any more.");
    if (auto sent = shell.emit(shell_webview_label(*target), "tab-arrived", arrival(*record)); !sent) {
      return std::unexpected(sent.error());
    }
    ignore_failure(shell.focus_window(*target), "the tab has arrived; focus is a courtesy");
    return command_ok();
  }

  // The url is null when the tab has no view, when its address cannot be read and when that
  // address is empty; all three still answer ok.
  CommandAnswer locate() {
    if (!args.tab) return command_refusal("That tab is not open.");
    auto label = find_tab_webview(handle.shell(), *args.tab);
    Json url(nullptr);
    if (label) {
      if (auto address = handle.shell().webview_url(*label); address && !address->empty()) url = *address;
    }
    return Json{{"ok", true}, {"url", url}};
  }

  CommandAnswer focus_chrome() {
    const std::string shell_page = shell_webview_label(window);
    if (!handle.shell().has_webview(shell_page)) return command_ok();
    if (auto focused = handle.shell().focus_webview(shell_page); !focused) return std::unexpected(focused.error());
    return command_ok();
  }

  // No store, a failed lookup and a detail without a string name all give nullopt, which describe
  // and open_release send as a null projectName instead of failing.
  std::optional<std::string> project_name(const Json& project_id) const {
    if (!app.corvana_services || !app.corvana_services->store) return std::nullopt;
    auto detail = read_project_detail(*app.corvana_services->store, project_id.is_string() ? project_id.get<std::string>() : "");
    if (!detail || !detail->contains("name") || !(*detail)["name"].is_string()) return std::nullopt;
    return (*detail)["name"].get<std::string>();
  }

  // Gives null for a missing key or a parent that is no object, so calls can be chained: without
  // "launch", open_release still gets a null url. The contains check has to come first, because
  // indexing a const Json with an absent key is undefined.
  static Json member(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) ? object[key] : Json(nullptr);
  }

  // The registry's record {name, projectId, releaseId, url} of the running
  // preview whose loopback origin is the address's origin.
  std::optional<Json> served_release_at(const std::string& address) const {
    auto url = parse_url(address);
    auto services = app.corvana_services;
    if (!url || url->scheme != "http" || url->hostname() != "127.0.0.1" || !url->port || !services ||
        !services->delivery) {
      return std::nullopt;
    }
    auto served = services->delivery->release_served_at(address);
    if (!served || !served->is_object()) return std::nullopt;
    return served;
  }

  CommandAnswer describe() {
    if (!args.url) return command_refusal("Which address?");
    auto served = served_release_at(*args.url);
    // An address that serves no release is an ordinary answer with a null app; only a missing url
    // is refused.
    if (!served) return Json{{"ok", true}, {"app", nullptr}};
    // The registry keeps what the preview was opened with, so a preview typed
    // as its loopback address is named as the release it serves.
    auto name = project_name(member(*served, "projectId"));
    return Json{{"ok", true},
                {"app", {{"project", member(*served, "projectId")},
                         {"release", member(*served, "releaseId")},
                         {"name", member(*served, "name")},
                         {"projectName", name ? Json(*name) : Json(nullptr)}}}};
  }

  CommandAnswer open_release() {
    if (!args.project || !is_uuid_any_form(*args.project)) return command_refusal("Which project?");
    if (!args.release || !is_uuid_any_form(*args.release)) return command_refusal("Which release?");
    auto services = app.corvana_services;
    if (!services || !services->delivery) return command_refusal("Releases are not available in this window.");
    // The preview starts on a blocking worker; no lock is held meanwhile.
    auto opened = std::async(std::launch::async, [services, project = *args.project, release = *args.release] {
                    return services->delivery->open_release(project, release);
                  }).get();
    if (!opened) return std::unexpected(opened.error().message);
    const Json release = member(*opened, "release");
    auto name = project_name(member(release, "projectId"));
    return Json{{"ok", true},
                {"url", member(member(*opened, "launch"), "url")},
                {"app", {{"project", member(release, "projectId")},
                         {"release", member(release, "id")},
                         {"name", member(release, "name")},
                         {"projectName", name ? Json(*name) : Json(nullptr)}}}};
  }

  CommandAnswer remembered() {
    std::optional<SitePerson> person = app.hosted_site ? app.hosted_site->remembered_person() : std::nullopt;
    // Only the id is given. It is null both without a hosted site and without a remembered person.
    return Json{{"ok", true}, {"id", person ? Json(person->id) : Json(nullptr)}};
  }

  // Names are matched exactly, letter case included: "Site" matches nothing and reaches the
  // refusal at the end.
  CommandAnswer run(const std::string& action) {
    if (action == "site") return show(TabKind::site);
    if (action == "back" || action == "forward" || action == "reload") {
      // A missing tab is not refused here; step_tab_history answers for it.
      return command_answer_of(step_tab_history(handle, args.tab.value_or(""), action));
    }
    if (action == "local") {
      set_shown_view(handle, window, ShownView::shell_page(args.games.value_or(false)));
      return command_ok();
    }
    if (action == "close") return close(TabKind::site);
    if (action == "layout") {
      layout_window(handle, window);
      return command_ok();
    }
    if (action == "hosted") return hosted();
    if (action == "memory") {
      // show checks this too, but asking first means a request without a tab hears about the tab
      // even where Memory is not available. Devices and Corvana keep the same order.
      if (!args.tab) return command_refusal("That tab is not open.");
      if (!app.local_memory) return command_refusal("Memory on this computer is not available in this window.");
      return show(TabKind::memory);
    }
    if (action == "devices") {
      if (!args.tab) return command_refusal("That tab is not open.");
      if (!app.devices_store) return command_refusal("Devices on this computer is not available in this window.");
      return show(TabKind::devices);
    }
    if (action == "corvana") {
      if (!args.tab) return command_refusal("That tab is not open.");
      if (!app.corvana_services) return command_refusal("Corvana on this computer is not available in this window.");
      return show(TabKind::corvana);
    }
    if (action == "locate") return locate();
    if (action == "detach") return detach();
    if (action == "moveTo") return move_to();
    if (action == "describe") return describe();
    if (action == "remembered") return remembered();
    if (action == "focusChrome") return focus_chrome();
    if (action == "closeHosted") return close(TabKind::hosted);
    if (action == "closeMemory") return close(TabKind::memory);
    if (action == "closeDevices") return close(TabKind::devices);
    if (action == "closeCorvana") return close(TabKind::corvana);
    if (action == "openRelease") return open_release();
    return command_refusal("Unknown browser action.");
  }
};

// An empty text passes, so callers must settle the length first. The cast is needed because
// isxdigit is undefined for negative char values.
bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

bool is_uuid_any_form(std::string_view text) {
  if (text.size() > 9 && (text.substr(0, 9) == "urn:uuid:" || text.substr(0, 9) == "URN:UUID:")) text.remove_prefix(9);
  // Braces are taken off only around the hyphenated form: 36 characters and two braces make 38.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() == 32) return is_hex(text);
  if (text.size() != 36) return false;
  // Hyphens at 8, 13, 18 and 23 leave hex groups of 8, 4, 4, 4 and 12 digits, starting at 0, 9,
  // 14, 19 and 24. The length check above keeps these reads in range.
  for (std::size_t i : {8u, 13u, 18u, 23u}) {
    if (text[i] != '-') return false;
  }
  return is_hex(text.substr(0, 8)) && is_hex(text.substr(9, 4)) && is_hex(text.substr(14, 4)) &&
         is_hex(text.substr(19, 4)) && is_hex(text.substr(24));
}

CommandAnswer run_browser_action(AppHandle& handle, const WindowEnvironment& environment, const CommandContext& context,
                                 const BrowserTabArgs& args) {
  auto app = handle.app();
  if (!app || !app->local_workspace) return command_refusal("The browser chrome is Beta only.");
  auto window = window_of_shell_label(context.webview_label);
  if (!window) return command_refusal("Only the browser's own page may ask this.");
  // Stored before the action runs, so a layout in the same call uses it, and kept even if the
  // action fails. A top outside 20 to 400 changes nothing; a left outside 0 to 600 becomes 0, so
  // top 20 with left 601 stores 20 and 0.
  if (args.top && std::isfinite(*args.top) && *args.top >= 20 && *args.top <= 400) {
    const double left = args.left && std::isfinite(*args.left) && *args.left >= 0 && *args.left <= 600 ? *args.left : 0;
    app->browser.chrome_insets.with([&](auto& insets) { insets[*window] = ChromeInset{*args.top, left}; });
  }
  Action action{handle, *app, environment, args, *window};
  return action.run(args.action);
}

}  // namespace elvast::browser
