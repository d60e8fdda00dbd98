// The browser's side of the shell: what the reader thread does with each
// DevTools event. Nothing here blocks: commands to the browser are sent
// without waiting, and the program's handlers are posted to the run loop.
#include <algorithm>

#include <fmt/format.h>

#include "core/try.h"
#include "platform/chromium/chromium_shell.h"
#include "platform/chromium/command_bridge.h"
#include "platform/chromium/paused_request_headers.h"
#include "platform/chromium/fetch_interceptor.h"
#include "platform/downloads.h"
#include "shell/scheme_body.h"

namespace elvast::chromium {

using shell::Result;
using shell::Status;

namespace {

// Runs `source` only in a page's top frame.
std::string top_frame_only(const std::string& source) {
  return fmt::format("if (globalThis === globalThis.top) {{\n{}\n}}", source);
}

// A page's measure of its browser window: what the window adds around the
// page, then the window's own size.
constexpr std::string_view kChromeMeasure = "[outerWidth - innerWidth, outerHeight - innerHeight, outerWidth, outerHeight]";

const Json kAutoAttach = {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};

// The browser's network error names ("net::ERR_NAME_NOT_RESOLVED") sorted
// into what a person is told apart.
shell::LoadFailure net_error_failure(std::string detail) {
  using Reason = shell::LoadFailure::Reason;
  auto has = [&detail](std::string_view part) { return detail.find(part) != std::string::npos; };
  Reason reason = Reason::other;
  if (has("ERR_NAME_NOT_RESOLVED") || has("ERR_NAME_RESOLUTION_FAILED")) reason = Reason::no_such_host;
  else if (has("ERR_CONNECTION_REFUSED")) reason = Reason::refused;
  else if (has("TIMED_OUT")) reason = Reason::timed_out;
  else if (has("ERR_INTERNET_DISCONNECTED") || has("ERR_ADDRESS_UNREACHABLE") || has("ERR_NETWORK_CHANGED")) reason = Reason::offline;
  else if (has("ERR_CERT_") || has("ERR_SSL_") || has("ERR_BAD_SSL")) reason = Reason::certificate;
  shell::LoadFailure failure;
  failure.reason = reason;
  failure.detail = std::move(detail);
  return failure;
}

}  // namespace

void ChromiumShell::on_event(const std::string& method, const Json& params, const std::string& session_id) {
  if (method == "Target.attachedToTarget") return on_attached(params, session_id);
  if (method == "Target.targetDestroyed") return on_target_gone(params.value("targetId", ""));
  if (method == "Target.detachedFromTarget") {
    if (auto target = params.value("targetId", ""); !target.empty()) on_target_gone(target);
    std::lock_guard lock(mutex_);
    sessions_.erase(params.value("sessionId", ""));
    return;
  }
  if (method == "Fetch.requestPaused") return on_request_paused(params, session_id);
  if (method == "Browser.downloadWillBegin" || method == "Browser.downloadProgress") return on_download_event(method, params);
  if (method == "Runtime.bindingCalled") return on_binding_called(params, session_id);
  if (method.starts_with("Runtime.executionContext")) return on_runtime_event(method, params, session_id);
  if (method == "Page.windowOpen") return on_window_open(params, session_id);
  if (method == "Page.frameNavigated" || method == "Page.loadEventFired" || method == "Page.navigatedWithinDocument") {
    return on_page_event(method, params, session_id);
  }
  if (method == "Network.requestWillBeSent" || method == "Network.loadingFailed") {
    return on_network_event(method, params, session_id);
  }
}

// ---- targets and sessions ---------------------------------------------------

void ChromiumShell::on_attached(const Json& params, const std::string& parent_session) {
  const std::string session = params.value("sessionId", "");
  const Json info = params.value("targetInfo", Json::object());
  const std::string target = info.value("targetId", "");
  const std::string type = info.value("type", "");

  if (!parent_session.empty()) {
    // A frame or worker of a page: it serves the page's web view.
    std::string label;
    {
      std::lock_guard lock(mutex_);
      auto parent = sessions_.find(parent_session);
      if (parent != sessions_.end()) label = parent->second.label;
    }
    return set_up_other_session(label, session, true);
  }
  if (type != "page") {
    bool foreign_worker = type == "service_worker" || type == "shared_worker" || type == "worker";
    if (foreign_worker) return set_up_other_session("", session, true);
    return client_->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
  }
  std::string label;
  {
    std::lock_guard lock(mutex_);
    if (auto expected = expected_targets_.find(target); expected != expected_targets_.end()) {
      label = expected->second;
      expected_targets_.erase(expected);
    } else if (info.value("openerId", "").empty() && creating_ > 0) {
      // Perhaps one of ours whose creation reply is still on its way.
      unclaimed_[target] = session;
      return;
    }
  }
  if (!label.empty()) return set_up_view_session(label, session);
  if (!info.value("openerId", "").empty()) return on_popup(target, session);
  set_up_other_session("", session, true);
}

void ChromiumShell::on_target_created_reply(const std::string& label, const Result<Json>& reply) {
  std::string session;
  std::string target;
  std::vector<std::string> foreign;
  std::vector<Json> unclaimed_documents;
  std::shared_ptr<std::promise<Status>> failed;
  {
    std::lock_guard lock(mutex_);
    --creating_;
    auto view = views_.find(label);
    if (!reply || view == views_.end()) {
      if (auto ready = view_ready_.find(label); ready != view_ready_.end()) {
        failed = ready->second;
        view_ready_.erase(ready);
      }
    } else {
      target = reply->value("targetId", "");
      view->second.target_id = target;
      if (auto early = unclaimed_.find(target); early != unclaimed_.end()) {
        session = early->second;
        unclaimed_.erase(early);
      } else {
        expected_targets_[target] = label;
      }
      // Its first document may have been paused before the reply came.
      std::erase_if(early_documents_, [&](const Json& paused) {
        if (paused.value("frameId", "") != target) return false;
        view->second.held_requests.push_back({paused, ""});
        return true;
      });
    }
    // With no creation in flight, every target still unclaimed is someone else's.
    if (creating_ == 0) {
      for (auto& [target, other] : unclaimed_) foreign.push_back(other);
      unclaimed_.clear();
      unclaimed_documents.swap(early_documents_);
    }
  }
  if (failed) failed->set_value(std::unexpected(reply ? std::string("The web view's window is gone.") : reply.error()));
  if (!target.empty()) {
    client_->send("Browser.getWindowForTarget", {{"targetId", target}}, {}, [this, label, target](Result<Json> window) {
      if (!window) return;
      std::lock_guard lock(mutex_);
      auto view = views_.find(label);
      if (view == views_.end() || view->second.target_id != target) return;
      view->second.browser_window = window->value("windowId", 0);
      place_view(view->second, window_of_view(label));
    });
  }
  if (!session.empty()) set_up_view_session(label, session);
  for (const auto& other : foreign) set_up_other_session("", other, true);
  for (const auto& paused : unclaimed_documents) answer_paused(paused, {});
}

Json ChromiumShell::fetch_patterns(const WebView* page) const {
  Json patterns = Json::array();
  for (const auto& scheme : model_.schemes()) {
    patterns.push_back({{"urlPattern", shell::scheme_origin(scheme) + "/*"}, {"requestStage", "Request"}});
  }
  for (const auto& header : origin_headers_) {
    patterns.push_back({{"urlPattern", header.origin + "/*"}, {"requestStage", "Request"}});
  }
  if (!page) return patterns;
  if (page->settings.on_navigation) {
    patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
  }
  for (const auto& pattern : page->intercept_patterns) {
    patterns.push_back({{"urlPattern", pattern}, {"requestStage", "Request"}});
  }
  return patterns;
}

// Everything a web view's page needs before its first document: interception
// of the schemes (and of navigations when guarded), the command binding and
// its wrapper, the program's scripts, then the page may run.
void ChromiumShell::set_up_view_session(const std::string& label, const std::string& session) {
  shell::WebViewSettings settings;
  Json patterns;
  {
    std::lock_guard lock(mutex_);
    auto view = views_.find(label);
    if (view == views_.end()) return;
    view->second.session_id = session;
    sessions_[session] = {.label = label, .page = true, .popup = false};
    settings = view->second.settings;
    patterns = fetch_patterns(&view->second);
  }
  client_->send("Page.enable", Json::object(), session);
  client_->send("Runtime.enable", Json::object(), session);
  client_->send("Fetch.enable", {{"patterns", patterns}}, session);
  // Only the network says why a page could not be loaded; nothing of the
  // bodies is kept for the protocol.
  if (settings.on_page_load) {
    client_->send("Network.enable", {{"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}}, session);
  }
  if (settings.commands) {
    client_->send("Runtime.addBinding", {{"name", kCommandBinding}}, session);
    client_->send("Page.addScriptToEvaluateOnNewDocument", {{"source", command_bridge_script()}}, session);
  }
  if (settings.on_title_changed) {
    client_->send("Runtime.addBinding", {{"name", kTitleBinding}, {"executionContextName", kShellWorld}}, session);
    client_->send("Page.addScriptToEvaluateOnNewDocument",
                  {{"source", title_watch_script()}, {"worldName", kShellWorld}}, session);
  }
  if (settings.on_key || !settings.reserved_keys.empty()) {
    client_->send("Runtime.addBinding", {{"name", kKeyBinding}, {"executionContextName", kShellWorld}}, session);
    client_->send("Page.addScriptToEvaluateOnNewDocument",
                  {{"source", key_watch_script(settings.reserved_keys)}, {"worldName", kShellWorld}}, session);
  }
  for (const auto& script : settings.init_scripts) {
    auto source = script.main_frame_only ? top_frame_only(script.source) : script.source;
    client_->send("Page.addScriptToEvaluateOnNewDocument", {{"source", source}}, session);
  }
  client_->send("Target.setAutoAttach", kAutoAttach, session);
  client_->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
  // Its answer comes after everything above took effect, and before the page
  // can have a document of its own: a first document the browser paused
  // waits for it.
  client_->send("Runtime.evaluate", {{"expression", kChromeMeasure}, {"returnByValue", true}}, session,
                [this, label, session](Result<Json> reply) { on_view_set_up(label, session, reply); });
}

// The parts a browser window adds around its page, from `kChromeMeasure`'s
// answer; a page that has no size yet tells nothing.
std::optional<ChromiumShell::Chrome> ChromiumShell::measured_chrome(const Result<Json>& reply, Chrome* outer) {
  auto sizes = reply ? (*reply)["result"].value("value", Json::array()) : Json::array();
  bool measured = sizes.size() == 4 &&
                  std::all_of(sizes.begin(), sizes.end(), [](const Json& n) { return n.is_number_integer(); }) &&
                  sizes[2].get<int>() > 0 && sizes[3].get<int>() > 0;
  if (!measured) return std::nullopt;
  if (outer) *outer = {sizes[2].get<int>(), sizes[3].get<int>()};
  return Chrome{std::max(0, sizes[0].get<int>()), std::max(0, sizes[1].get<int>())};
}

// The measure at set-up can fall between the browser's resize of the window
// and the page's: the window already has its new size and the page its old,
// and the difference is no part of the window at all. Once a page has loaded
// and its window is the size it was placed at, it is measured again, and a
// difference found wrong is put right and the view placed anew.
void ChromiumShell::check_chrome(const std::string& label, const std::string& session) {
  client_->send("Runtime.evaluate", {{"expression", kChromeMeasure}, {"returnByValue", true}}, session,
                [this, label, session](Result<Json> reply) {
                  Chrome outer;
                  auto chrome = measured_chrome(reply, &outer);
                  if (!chrome) return;
                  std::lock_guard lock(mutex_);
                  auto view = views_.find(label);
                  if (view == views_.end() || view->second.session_id != session) return;
                  WebView& shown = view->second;
                  const bool placed = outer.width == static_cast<int>(std::max<std::uint32_t>(shown.bounds.size.width, 1)) +
                                                         shown.chrome_width &&
                                      outer.height == static_cast<int>(std::max<std::uint32_t>(shown.bounds.size.height, 1)) +
                                                          shown.chrome_height;
                  if (!placed || (chrome->width == shown.chrome_width && chrome->height == shown.chrome_height)) return;
                  known_chrome_ = *chrome;
                  shown.chrome_width = chrome->width;
                  shown.chrome_height = chrome->height;
                  place_view(shown, window_of_view(label));
                });
}

void ChromiumShell::on_view_set_up(const std::string& label, const std::string& session, const Result<Json>& reply) {
  std::shared_ptr<std::promise<Status>> ready;
  std::vector<HeldRequest> held;
  {
    std::lock_guard lock(mutex_);
    if (auto found = view_ready_.find(label); found != view_ready_.end()) {
      ready = found->second;
      view_ready_.erase(found);
    }
    auto view = views_.find(label);
    if (view != views_.end() && view->second.session_id == session) {
      view->second.set_up = true;
      held.swap(view->second.held_requests);
      // The parts a browser window adds around its page are the same for
      // every window.
      if (auto chrome = measured_chrome(reply)) {
        known_chrome_ = *chrome;
        view->second.chrome_width = known_chrome_.width;
        view->second.chrome_height = known_chrome_.height;
      }
      // Placed as soon as both its browser window and its chrome are known.
      place_view(view->second, window_of_view(label));
    }
  }
  for (const auto& request : held) {
    answer_paused(request.params, {.label = label, .page = true, .popup = false, .reply_session = request.reply_session});
  }
  if (!ready) return;
  // The measurement may fail on a page that is between documents; the set-up
  // stands all the same, unless the browser is gone.
  if (!reply && client_->closed()) return ready->set_value(std::unexpected(reply.error()));
  ready->set_value(Status{});
}

// A target that is not a web view's own page still has its scheme requests
// intercepted, answered for the label it serves ("" for none).
void ChromiumShell::set_up_other_session(const std::string& label, const std::string& session, bool with_children) {
  Json patterns;
  {
    std::lock_guard lock(mutex_);
    sessions_[session] = {.label = label, .page = false, .popup = false};
    patterns = fetch_patterns(nullptr);
  }
  client_->send("Fetch.enable", {{"patterns", patterns}}, session);
  if (with_children) client_->send("Target.setAutoAttach", kAutoAttach, session);
  client_->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
}

// The shell never opens a window a page asks for: the new target is closed
// before it runs, and the opener's handler hears of it from `Page.windowOpen`.
void ChromiumShell::on_popup(const std::string& target, const std::string& session) {
  {
    std::lock_guard lock(mutex_);
    sessions_[session] = {.label = "", .page = false, .popup = true};
  }
  // The opener waits for its new window to start, so it runs, but nothing it
  // asks for leaves the browser.
  client_->send("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}}})}}, session);
  client_->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
  client_->send("Target.closeTarget", {{"targetId", target}});
}

void ChromiumShell::on_window_open(const Json& params, const std::string& session) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(session);
    if (found == sessions_.end() || !found->second.page) return;
    handler = views_.at(found->second.label).settings.on_new_window;
  }
  if (handler) model_.loop().post([handler, url = params.value("url", "")] { handler(url); });
}

// A web view's page went away without the program closing it: the person
// closed its browser window, or its renderer ended. The primary view of a
// window stands for the window: the program gets a close request, and when
// it keeps the window the view is opened again where it was.
void ChromiumShell::on_target_gone(const std::string& target_id) {
  std::string label;
  std::string window;
  bool primary = false;
  shell::WebViewSettings settings;
  {
    std::lock_guard lock(mutex_);
    auto found = label_of_target(target_id);
    if (!found) return;
    label = *found;
    auto& view = views_.at(label);
    window = model_.window_of(label).value_or("");
    settings = view.settings;
    auto url = model_.view_url(label).value_or("");
    settings.url = url.empty() ? settings.url : url;
    settings.bounds = view.bounds;
    auto views = model_.views_of(window);
    primary = !views.empty() && views.front() == label;
    sessions_.erase(view.session_id);
    views_.erase(label);
  }
  model_.drop_view(label);
  if (shutting_down_ || !primary) return;
  auto close = [this, window] {
    ignore_failure(close_window(window),
                   "a window the program closes meanwhile is gone already, which is what the person asked");
  };
  auto keep = [this, window, label, settings] {
    std::thread([this, window, label, settings]() mutable {
      if (!create_webview(window, label, std::move(settings))) return;
      // The reopened view goes back in front of the window's others.
      model_.make_primary(label);
    }).detach();
  };
  model_.request_close(window, shell::Deliver::on_loop, close, keep);
}

// ---- pages ------------------------------------------------------------------

void ChromiumShell::on_page_event(const std::string& method, const Json& params, const std::string& session) {
  std::function<void(const shell::PageLoad&)> handler;
  shell::PageLoad load;
  std::string label;
  {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(session);
    if (found == sessions_.end() || !found->second.page) return;
    label = found->second.label;
    auto& view = views_.at(label);
    if (method == "Page.frameNavigated") {
      const Json frame = params.value("frame", Json::object());
      std::string frame_id = frame.value("id", "");
      view.frame_origins[frame_id] = frame.value("securityOrigin", "");
      if (frame.contains("parentId")) return;
      // The browser's error page stands at the address that failed, which
      // is where the person was going.
      std::string unreachable = frame.value("unreachableUrl", "");
      view.failure.reset();
      if (!unreachable.empty()) view.failure = net_error_failure(std::exchange(view.document_error, {}));
      std::string url = unreachable.empty() ? frame.value("url", "") + frame.value("urlFragment", "") : unreachable;
      load = shell::PageLoad::of(shell::PageLoad::Phase::started, url);
    } else if (method == "Page.navigatedWithinDocument") {
      if (params.value("frameId", "") != view.target_id) return;
      load = shell::PageLoad::of(shell::PageLoad::Phase::moved, params.value("url", ""));
    } else {
      load = shell::PageLoad::of(shell::PageLoad::Phase::finished, model_.view_url(label).value_or(""));
      load.failure = view.failure;
      if (view.visible) check_chrome(label, session);
    }
    handler = view.settings.on_page_load;
  }
  // A new document has none of the old one's listeners.
  if (load.phase == shell::PageLoad::Phase::started) model_.page_started(label, load.url);
  if (load.phase == shell::PageLoad::Phase::moved) model_.page_moved(label, load.url);
  if (!handler) return;
  if (load.phase == shell::PageLoad::Phase::started) {
    model_.loop().post([handler, load] { handler(load); });
    return;
  }
  report_load(label, session, std::move(load), std::move(handler));
}

void ChromiumShell::report_load(const std::string& label, const std::string& session, shell::PageLoad load,
                                std::function<void(const shell::PageLoad&)> handler) {
  client_->send("Page.getNavigationHistory", Json::object(), session,
                [this, label, load = std::move(load), handler = std::move(handler)](Result<Json> reply) mutable {
                  if (reply) {
                    const auto entries = reply->value("entries", Json::array());
                    const auto at = reply->value("currentIndex", 0);
                    load.can_go_back = at > 0;
                    load.can_go_forward = at + 1 < static_cast<int>(entries.size());
                  }
                  model_.loop().post([handler = std::move(handler), load = std::move(load)] { handler(load); });
                });
}

// The top document's request is followed from its start, so that when the
// browser shows its error page the reason it failed is known.
void ChromiumShell::on_network_event(const std::string& method, const Json& params, const std::string& session) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(session);
  if (found == sessions_.end() || !found->second.page) return;
  auto& view = views_.at(found->second.label);
  const std::string request = params.value("requestId", "");
  if (method == "Network.requestWillBeSent") {
    if (params.value("type", "") == "Document" && params.value("frameId", "") == view.target_id) {
      view.document_request = request;
      view.document_error.clear();
    }
    return;
  }
  if (request != view.document_request || params.value("canceled", false)) return;
  view.document_error = params.value("errorText", "");
  // The error page may have come first.
  if (view.failure && view.failure->detail.empty()) view.failure = net_error_failure(view.document_error);
}

void ChromiumShell::on_runtime_event(const std::string& method, const Json& params, const std::string& session) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(session);
  if (found == sessions_.end() || !found->second.page) return;
  auto& contexts = views_.at(found->second.label).contexts;
  if (method == "Runtime.executionContextsCleared") return contexts.clear();
  if (method == "Runtime.executionContextDestroyed") {
    contexts.erase(params.value("executionContextId", 0));
    return;
  }
  if (method != "Runtime.executionContextCreated") return;
  const Json context = params.value("context", Json::object());
  const Json aux = context.value("auxData", Json::object());
  contexts[context.value("id", 0)] = {context.value("origin", ""), aux.value("frameId", ""), aux.value("isDefault", false)};
}

void ChromiumShell::on_title(const std::string& title, const std::string& session) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(session);
    if (found == sessions_.end() || !found->second.page) return;
    auto& view = views_.at(found->second.label);
    view.title = title;
    handler = view.settings.on_title_changed;
  }
  if (handler) model_.loop().post([handler, title] { handler(title); });
}

void ChromiumShell::on_key(const std::string& payload, const std::string& session) {
  auto press = parse_key_payload(payload);
  if (!press) return;
  std::function<void(const shell::KeyPress&)> handler;
  {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(session);
    if (found == sessions_.end() || !found->second.page) return;
    handler = views_.at(found->second.label).settings.on_key;
  }
  if (handler) model_.loop().post([handler, press = *press] { handler(press); });
}

// ---- requests ---------------------------------------------------------------

void ChromiumShell::on_request_paused(const Json& params, const std::string& session) {
  if (session.empty()) return on_first_document_paused(params);
  PausedIn where{.label = "", .page = false, .popup = false, .reply_session = session};
  {
    std::lock_guard lock(mutex_);
    if (auto found = sessions_.find(session); found != sessions_.end()) {
      where.label = found->second.label;
      where.page = found->second.page;
      where.popup = found->second.popup;
    }
    // A page's session may pause its first document before the bindings and
    // scripts sent after its interception are in place.
    if (auto view = views_.find(where.label); where.page && view != views_.end() && !view->second.set_up) {
      return view->second.held_requests.push_back({params, session});
    }
  }
  answer_paused(params, where);
}

// Paused by the browser itself: a document of the program's schemes that no
// session intercepted, the first document of a view opened at its address.
// It waits for its view's set-up; one of a target whose creation reply is
// still on its way waits for that reply.
void ChromiumShell::on_first_document_paused(const Json& params) {
  const std::string frame_id = params.value("frameId", "");
  PausedIn where;
  {
    std::lock_guard lock(mutex_);
    auto label = label_of_target(frame_id);
    if (!label && creating_ > 0) return early_documents_.push_back(params);
    if (label) {
      auto& view = views_.at(*label);
      if (!view.set_up) return view.held_requests.push_back({params, ""});
      where = {.label = *label, .page = true, .popup = false, .reply_session = ""};
    }
  }
  answer_paused(params, where);
}

void ChromiumShell::answer_paused(const Json& params, const PausedIn& where) {
  const std::string& session = where.reply_session;
  const std::string request_id = params.value("requestId", "");
  const Json request = params.value("request", Json::object());
  const std::string url = request.value("url", "");
  const std::string frame_id = params.value("frameId", "");
  const bool document = params.value("resourceType", "") == "Document";
  if (where.popup) {
    return client_->send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "BlockedByClient"}}, session);
  }

  const std::string& label = where.label;
  std::string initiator;
  std::function<bool(const std::string&)> guard;
  // Set for the load of a view's page only: an answer that asks to be
  // downloaded is then saved instead of shown.
  DownloadHandler on_download;
  shell::RequestInterceptor interceptor;
  {
    std::lock_guard lock(mutex_);
    auto view = views_.find(label);
    bool top_document = view != views_.end() && where.page && document && frame_id == view->second.target_id;
    if (top_document) {
      guard = view->second.settings.on_navigation;
      on_download = view->second.settings.on_download ? view->second.settings.on_download : [](const shell::DownloadReport&) {};
    }
    if (view != views_.end() && where.page && view->second.interceptor) {
      for (const auto& pattern : view->second.intercept_patterns) {
        if (shell::url_matches_pattern(pattern, url)) interceptor = view->second.interceptor;
      }
    }
    auto headers = request.value("headers", Json::object());
    auto referer = headers.value("Referer", headers.value("referer", ""));
    // `chromium::origin_of` reads an address; the shell's own member of that
    // name writes a scheme's origin, and would turn every request cross-site.
    if (document) {
      initiator = chromium::origin_of(referer);  // a navigation the person or the program started has none
    } else if (auto origin = view != views_.end() ? view->second.frame_origins.find(frame_id) : decltype(view->second.frame_origins)::iterator{};
               view != views_.end() && origin != view->second.frame_origins.end() && !origin->second.empty()) {
      initiator = origin->second;
    } else {
      initiator = headers.value("Origin", headers.value("origin", chromium::origin_of(referer)));
      if (initiator.empty()) initiator = "null";
    }
  }
  bool scheme = !localhost_scheme_of(url).empty();
  if (!guard) {
    if (scheme) return answer_scheme_request(label, session, params, initiator, on_download);
    if (!interceptor) return continue_request(params, session);
    return model_.loop().post([this, session, params, initiator, interceptor] { answer_or_continue(session, params, initiator, interceptor); });
  }
  // The guard is the program's: ask it on the loop, then let the request go on or stop it.
  model_.loop().post([this, guard, label, session, params, initiator, url, scheme, request_id, interceptor, on_download] {
    if (!guard(url)) return client_->send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Aborted"}}, session);
    if (scheme) return answer_scheme_request(label, session, params, initiator, on_download);
    answer_or_continue(session, params, initiator, interceptor);
  });
}

void ChromiumShell::answer_or_continue(const std::string& session, const Json& params, const std::string& initiator,
                                       const shell::RequestInterceptor& interceptor) {
  const std::string request_id = params.value("requestId", "");
  std::optional<HttpResponse> answer;
  if (interceptor) answer = interceptor(scheme_request_from(params.value("request", Json::object()), initiator));
  if (!answer) return continue_request(params, session);
  client_->send("Fetch.fulfillRequest", fulfill_params(request_id, *answer), session);
}

void ChromiumShell::continue_request(const Json& params, const std::string& session) {
  std::vector<shell::OriginHeader> added;
  {
    std::lock_guard lock(mutex_);
    added = origin_headers_;
  }
  Json go_on{{"requestId", params.value("requestId", "")}};
  if (auto headers = paused_request_headers(params.value("request", Json::object()), added)) go_on["headers"] = *headers;
  client_->send("Fetch.continueRequest", go_on, session);
}

// Hands the request to its scheme's handler on the loop. The responder may
// be called from any thread; one that is dropped unanswered fails the request
// so the page never waits forever.
void ChromiumShell::answer_scheme_request(const std::string& label, const std::string& session, const Json& params,
                                          const std::string& initiator, const DownloadHandler& on_download) {
  struct Reply {
    std::weak_ptr<DevToolsClient> client;
    std::string session;
    std::string request_id;
    std::atomic<bool> answered{false};
    ~Reply() {
      if (answered) return;
      if (auto live = client.lock()) live->send("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "Failed"}}, session);
    }
  };
  auto reply = std::make_shared<Reply>();
  reply->client = client_;
  reply->session = session;
  reply->request_id = params.value("requestId", "");
  auto request = scheme_request_from(params.value("request", Json::object()), initiator);
  // As on the desktop layer, a page load answered with a file to download
  // saves the file where the person's downloads go, and the page stays.
  shell::SchemeResponder respond = [this, reply, on_download, url = request.url](HttpResponse response) {
    if (reply->answered.exchange(true)) return;
    auto live = reply->client.lock();
    if (!live) return;
    auto offered = on_download ? offered_download_name(response, url) : std::nullopt;
    if (!offered) return live->send("Fetch.fulfillRequest", fulfill_params(reply->request_id, response), reply->session);
    auto saved = save_in_download_folder(*offered, response.body);
    live->send("Fetch.failRequest", {{"requestId", reply->request_id}, {"errorReason", "Aborted"}}, reply->session);
    model_.loop().post([on_download, report = shell::DownloadReport{saved.name, saved.path, saved.failure}] { on_download(report); });
  };
  // The same bound as the desktop layer's, which stops reading there.
  if (request.body.size() > shell::kMaxSchemeBodyBytes) return respond(json_error_response(413, shell::kSchemeBodyTooLarge));
  model_.loop().post([this, label, request = std::move(request), respond]() mutable {
    model_.handle_scheme(label, std::move(request), respond);
  });
}

// ---- commands ---------------------------------------------------------------

void ChromiumShell::on_binding_called(const Json& params, const std::string& session) {
  if (params.value("name", "") == kTitleBinding) return on_title(params.value("payload", ""), session);
  if (params.value("name", "") == kKeyBinding) return on_key(params.value("payload", ""), session);
  if (params.value("name", "") != kCommandBinding) return;
  auto call = parse_binding_payload(params.value("payload", ""));
  if (!call) return;
  const int context_id = params.value("executionContextId", 0);
  shell::CommandCall command;
  {
    std::lock_guard lock(mutex_);
    auto found = sessions_.find(session);
    if (found == sessions_.end() || !found->second.page) return;
    const auto& view = views_.at(found->second.label);
    command.webview_label = found->second.label;
    command.window_label = model_.window_of(found->second.label).value_or("");
    auto context = view.contexts.find(context_id);
    command.local_page = context != view.contexts.end() && context->second.is_default &&
                         context->second.frame_id == view.target_id &&
                         context->second.origin == shell::scheme_origin(shell::kAppScheme);
  }
  command.name = std::move(call->name);
  command.arguments = std::move(call->arguments);
  std::weak_ptr<DevToolsClient> client = client_;
  shell::CommandResponder respond = [client, session, context_id, id = call->id](Result<OrderedJson> answer) {
    if (auto live = client.lock()) {
      live->send("Runtime.evaluate", {{"expression", settle_script(id, answer)}, {"contextId", context_id}}, session);
    }
  };
  model_.loop().post([this, command = std::move(command), respond]() mutable { model_.gate().handle(std::move(command), respond); });
}

}  // namespace elvast::chromium
