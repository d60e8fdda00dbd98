/*
 * Drives a Chromium process over its debugging pipe so that it serves as the shell's windows and
 * web views. A window is only geometry held in model_, while each web view is a browser window of
 * its own, recorded in views_ and placed from its window's position plus its own bounds. Commands
 * leave through client_, and replies and events come back on that client's reader thread, so
 * outcomes meant for callers are posted to model_.loop(). mutex_ guards the maps of views,
 * sessions and contexts, and is released before any wait for the browser.
 */
#include "platform/chromium/chromium_shell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

#include "core/try.h"
#include "core/base64.h"
#include "platform/chromium/command_bridge.h"
#include "platform/chromium/fetch_interceptor.h"
#include "platform/desktop_open.h"

namespace elvast::chromium {

using shell::PhysicalPosition;
using shell::PhysicalRect;
using shell::PhysicalSize;
using shell::Result;
using shell::Status;

namespace {

constexpr shell::LogicalSize kDefaultInnerSize{800, 600};

// Clamps before the cast, since turning a negative double into an unsigned integer is undefined:
// 799.6 gives 800, while -5 gives 0. No scale factor is applied, so one logical unit counts as one
// pixel.
std::uint32_t physical(double logical) { return static_cast<std::uint32_t>(std::max(0.0, std::round(logical))); }

}  // namespace

// ---- start and end ----------------------------------------------------------

Result<std::unique_ptr<ChromiumShell>> ChromiumShell::start(ChromiumOptions options) {
  auto program = options.executable ? options.executable : find_chromium();
  if (!program) return std::unexpected("Chromium is not installed on this computer (install the chromium package).");
  // An explicit choice wins over the display check, so a browser with windows can be demanded, or
  // refused, whatever the session looks like.
  bool headless = options.headless.value_or(!display_available());
  BrowserOptions browser_options{.user_data_folder = options.user_data_folder,
                                 .headless = headless,
                                 .remote_debugging_port = options.remote_debugging_port,
                                 .extra_arguments = options.extra_arguments};
  auto browser = TRY(launch_browser(*program, browser_options));
  // The options are moved away here, so whatever the launch needs was copied out above and later
  // steps read shell->options_. From here on the shell owns the browser: a failed step below
  // destroys it, and its destructor stops the process.
  std::unique_ptr<ChromiumShell> shell(new ChromiumShell(std::move(options), std::move(browser), headless));
  // Every new target, ours or a popup, waits until its session is set up, so
  // no request of it escapes the interception.
  auto attached = shell->client_->call(
      "Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, {},
      shell->options_.command_timeout);
  if (!attached) return std::unexpected(fmt::format("The browser did not start ({}).", attached.error()));
  // This covers the browser's default context only; each separate context gets its own call in
  // browser_context_for.
  TRY(shell->allow_downloads(std::nullopt));
  shell->client_->send("Target.setDiscoverTargets", {{"discover", true}});
  return shell;
}

// The process is taken out of the launched browser first, and its two pipe ends stay behind for
// start_client. The download folder is prepared before the connection exists, because
// allow_downloads names that folder to the browser and download events may follow.
ChromiumShell::ChromiumShell(ChromiumOptions options, LaunchedBrowser browser, bool headless)
    : ModelledShell(shell::SchemeAddress::localhost_host),
      options_(std::move(options)),
      headless_(headless),
      process_(std::move(browser.process)) {
  set_opener(open_with_desktop);
  clear_unfinished_downloads();
  start_client(browser);
}

// Both callbacks hold a bare pointer to this shell, so the client must not outlive it.
void ChromiumShell::start_client(LaunchedBrowser& browser) {
  client_ = std::make_shared<DevToolsClient>(
      std::move(browser.to_browser), std::move(browser.from_browser),
      [this](const std::string& method, const Json& params, const std::string& session) {
        on_event(method, params, session);
      },
      [this] {
        // shut_down sets the flag before it asks the browser to close, so an expected end is
        // ignored here. Otherwise the loop is asked to exit with code 1; it is posted because this
        // callback does not run on the loop.
        if (shutting_down_) return;
        std::fputs("elvast: the browser closed unexpectedly.\n", stderr);
        model_.loop().post([this] { model_.loop().request_exit(1); });
      });
}

// The connection goes last: its reader thread calls into this shell until it
// has ended.
ChromiumShell::~ChromiumShell() {
  // Needed here as well as in run, for a shell that failed in start or was never run; after run it
  // returns at once.
  shut_down();
  client_.reset();
}

// The connection itself stays until the shell is destroyed, so a thread still
// opening a web view finds it closed rather than gone.
void ChromiumShell::shut_down() {
  // The exchange lets only the first caller do the work; a second one returns immediately, without
  // waiting for the first to finish.
  if (shutting_down_.exchange(true)) return;
  // Closing asks the browser to write its profile (cookies, storage) first;
  // whatever is still running after a short wait goes with its group.
  if (!client_->closed()) client_->send("Browser.close", Json::object());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Polls every 20 ms and leaves early once the process has ended, so a browser that closes
  // promptly does not cost the full three seconds.
  while (process_ && !process_->exit_code_if_ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (process_) process_->stop();
  // A web view still waiting for its page's set-up will not get it.
  std::map<std::string, std::shared_ptr<std::promise<Status>>> waiting;
  {
    // The promises are taken out under the lock but settled after it, because each one wakes a
    // create_webview whose clean-up takes the same lock. The flag was set before this swap, and
    // create_webview checks it under the lock, so no promise can be added afterwards and left
    // unsettled.
    std::lock_guard lock(mutex_);
    waiting.swap(view_ready_);
  }
  for (auto& [label, ready] : waiting) ready->set_value(std::unexpected("The browser has closed."));
}

int ChromiumShell::browser_process_id() const { return process_ ? process_->process_id() : 0; }

// ---- run loop ---------------------------------------------------------------

int ChromiumShell::run(std::function<void()> on_ready) {
  if (headless_) std::fputs("Elvast runs headless: no display was found.\n", stderr);
  // Blocks until the loop is told to exit. The browser is shut down before the code is handed
  // back, so the caller need not do it.
  int code = model_.loop().run(on_ready);
  shut_down();
  return code;
}

// ---- windows ----------------------------------------------------------------

Status ChromiumShell::create_window(const std::string& label, shell::WindowSettings settings) {
  // Nothing is sent to the browser here: a window is a record in the model, and something appears
  // on the screen only when a web view is created in it.
  std::lock_guard lock(mutex_);
  shell::WindowGeometry window;
  auto size = settings.inner_size.value_or(kDefaultInnerSize);
  if (settings.min_inner_size) {
    // Each side is raised on its own: the default 800 by 600 with a minimum of 1000 by 400 becomes
    // 1000 by 600.
    size.width = std::max(size.width, settings.min_inner_size->width);
    size.height = std::max(size.height, settings.min_inner_size->height);
  }
  window.size = {physical(size.width), physical(size.height)};
  if (settings.position) {
    window.position = {static_cast<std::int32_t>(std::lround(settings.position->x)),
                       static_cast<std::int32_t>(std::lround(settings.position->y))};
  } else {
    // Windows without a position are staggered diagonally: 40, 70, 100 and so on up to 310 for the
    // tenth, after which the eleventh starts again at 40.
    int step = 40 + 30 * (next_cascade_ % 10);
    window.position = {step, step};
  }
  window.visible = settings.visible;
  // A hidden window is never recorded as focused, even if the settings ask for both.
  window.focused = settings.visible && settings.focused;
  TRY(model_.add_window(label, window));
  // Counted only after the model accepted the window, so a refused one does not use up a step of
  // the cascade.
  if (!settings.position) ++next_cascade_;
  return {};
}

Result<shell::WindowGeometry> ChromiumShell::change_window(const std::string& label,
                                                           const std::function<void(shell::WindowGeometry&)>& change) {
  // The lock covers both the change and the placing, so two threads changing one window cannot
  // send their bounds in the opposite order to their changes. The change function runs under this
  // lock and should touch only the geometry it is given.
  std::lock_guard lock(mutex_);
  auto changed = model_.change_geometry(label, change);
  if (changed) place_views(label, *changed);
  return changed;
}

// Unlike change_window, this does not place anything by itself: a change that affects what is
// shown must call place_view. The function runs with the lock held, which is what place_view and
// window_of_view expect.
Status ChromiumShell::change_view(const std::string& label, const std::function<void(WebView&)>& change) {
  std::lock_guard lock(mutex_);
  auto found = views_.find(label);
  if (found == views_.end()) return std::unexpected(shell::webview_not_open_message(label));
  change(found->second);
  return {};
}

// Called with the lock held.
void ChromiumShell::place_views(const std::string& label, const shell::WindowGeometry& window) {
  for (const auto& view : model_.views_of(label)) {
    // The model can briefly name a view that is already gone from views_, because close_webview
    // erases it there first and drops it from the model after releasing the lock.
    if (auto found = views_.find(view); found != views_.end()) place_view(found->second, window);
  }
}

shell::WindowGeometry ChromiumShell::window_of_view(const std::string& label) const {
  // A view that belongs to no window falls back to a default geometry instead of an error, so
  // callers can pass the result straight to place_view.
  return model_.geometry(model_.window_of(label).value_or("")).value_or(shell::WindowGeometry{});
}

// Undoes minimising too, but leaves the focus as it was; focus_window is a separate step.
Status ChromiumShell::show_window(const std::string& label) {
  TRY(change_window(label, [](shell::WindowGeometry& window) {
    window.visible = true;
    window.minimized = false;
  }));
  return {};
}

Status ChromiumShell::hide_window(const std::string& label) {
  TRY(change_window(label, [](shell::WindowGeometry& window) {
    window.visible = false;
    window.focused = false;
  }));
  return {};
}

Status ChromiumShell::focus_window(const std::string& label) {
  std::string primary_target;
  {
    std::lock_guard lock(mutex_);
    TRY(model_.focus_only(label));
    auto views = model_.views_of(label);
    // Each view is a browser window of its own, so the first one stands for the whole window. With
    // no views, or while the browser has not yet named the target, only the model's focus changes
    // and the call still succeeds.
    if (!views.empty() && views_.contains(views.front())) primary_target = views_.at(views.front()).target_id;
  }
  if (!primary_target.empty()) client_->send("Target.activateTarget", {{"targetId", primary_target}});
  return {};
}

Status ChromiumShell::set_window_position(const std::string& label, PhysicalPosition position) {
  // If the window is unknown, TRY returns here and no event is delivered. The event goes out after
  // change_window has released the lock.
  TRY(change_window(label, [&](shell::WindowGeometry& window) { window.position = position; }));
  auto event = shell::WindowEvent::of(shell::WindowEvent::Kind::moved);
  event.position = position;
  model_.deliver(label, event, shell::Deliver::on_loop);
  return {};
}

Status ChromiumShell::set_window_size(const std::string& label, PhysicalSize size) {
  // Only the recorded size changes: place_view uses the window's position and visibility, not its
  // size. The views keep their bounds until set_webview_bounds gives them new ones.
  TRY(change_window(label, [&](shell::WindowGeometry& window) { window.size = size; }));
  auto event = shell::WindowEvent::of(shell::WindowEvent::Kind::resized);
  event.size = size;
  model_.deliver(label, event, shell::Deliver::on_loop);
  return {};
}

// The window's views are separate browser windows, so minimising hides them
// all and maximising is recorded for the page: the headless layer has no
// screen to fill.
Status ChromiumShell::minimize_window(const std::string& label) {
  TRY(change_window(label, [](shell::WindowGeometry& window) {
    // Clearing visible is what makes place_view minimise the views' browser windows; the minimized
    // flag is only a record, cleared again by show_window or set_window_maximized.
    window.visible = false;
    window.focused = false;
    window.minimized = true;
  }));
  return {};
}

Status ChromiumShell::set_window_maximized(const std::string& label, bool maximized) {
  // Either direction brings the window back into view, so un-maximising a minimised or hidden
  // window shows it as well. Its position and size are not touched.
  TRY(change_window(label, [&](shell::WindowGeometry& window) {
    window.maximized = maximized;
    window.minimized = false;
    window.visible = true;
  }));
  return {};
}

// Browser windows carry their own title bars (with their page's title),
// which the person drags.
Status ChromiumShell::start_dragging(const std::string& label) {
  if (!model_.has_window(label)) return std::unexpected(shell::window_not_open_message(label));
  return {};
}

Status ChromiumShell::set_window_title(const std::string& label, const std::string&) {
  if (!model_.has_window(label)) return std::unexpected(shell::window_not_open_message(label));
  return {};
}

Status ChromiumShell::close_window(const std::string& label) {
  if (!model_.has_window(label)) return std::unexpected(shell::window_not_open_message(label));
  // The views go first because the browser windows belong to them: dropping only the model's
  // window would leave those open on the screen.
  for (const auto& view : model_.views_of(label)) {
    ignore_failure(close_webview(view), "a view that closed meanwhile is gone already, which is what closing wants");
  }
  model_.drop_window(label, shell::Deliver::on_loop);
  return {};
}

// ---- web views --------------------------------------------------------------

// A page of the program's own schemes is opened at its address at once: the
// browser pauses its first document (see `pause_first_documents`) until the
// view's own interception, bindings and scripts are in place. Any other page
// opens blank and is sent on its way once that is done.
Status ChromiumShell::create_webview(const std::string& window_label, const std::string& label,
                                     shell::WebViewSettings settings) {
  // This method blocks until the view is set up or command_timeout runs out, so it must not be
  // called on the client's reader thread, which delivers the replies it waits for.
  if (shutting_down_ || client_->closed()) return std::unexpected("The browser has closed.");
  auto context = browser_context_for(settings.data_directory);
  if (!context) return std::unexpected(context.error());
  // Copied because settings is moved into the view below, while the address is still needed at the
  // end.
  const std::string url = settings.url;
  // The pause has to be in place before the target is created, or its first document could be
  // requested too early. If the browser refuses it, the view is not given up: it opens blank and
  // navigates afterwards like any other page.
  const bool at_address = serves_scheme(url) && pause_first_documents().has_value();
  auto ready = std::make_shared<std::promise<Status>>();
  auto set_up = ready->get_future();
  Json create;
  {
    std::lock_guard lock(mutex_);
    // Checked again under the lock, since the browser may have been shut down while its context
    // was being made. Past this point shut_down will find the promise registered below.
    if (shutting_down_) return std::unexpected("The browser has closed.");
    auto window = model_.geometry(window_label);
    if (!window) return std::unexpected(window.error());
    // Reads settings.commands before settings is moved. A refusal returns before views_ or
    // view_ready_ is touched, so nothing has to be undone.
    TRY(model_.add_view(window_label, label, settings.commands));
    WebView view;
    view.bounds = settings.bounds;
    view.visible = settings.visible;
    view.settings = std::move(settings);
    // Sized with the browser window's own parts when they are known, so the
    // page has its bounds from its first layout on.
    view.chrome_width = known_chrome_.width;
    view.chrome_height = known_chrome_.height;
    const auto& at = window->position;
    // The same sums as in place_view; the two must agree, or the view would jump at its first
    // placing.
    create = {{"url", at_address ? url : std::string("about:blank")},
              {"newWindow", true},
              {"background", !window->focused},
              {"left", at.x + view.bounds.position.x - view.chrome_width / 2},
              {"top", at.y + view.bounds.position.y - view.chrome_height},
              {"width", std::max<std::uint32_t>(view.bounds.size.width, 1) + view.chrome_width},
              {"height", std::max<std::uint32_t>(view.bounds.size.height, 1) + view.chrome_height}};
    if (*context) create["browserContextId"] = **context;
    views_.emplace(label, std::move(view));
    // Registered before the command is sent, because the reply can arrive on the reader thread
    // before send has even returned.
    view_ready_[label] = ready;
    ++creating_;
  }
  client_->send("Target.createTarget", std::move(create), {},
                [this, label](Result<Json> reply) { on_target_created_reply(label, reply); });

  // Takes back all three records of the view, so the label is not left occupied by a view that
  // failed. It takes mutex_ itself and must be called without it.
  auto forget = [&](std::string message) -> Status {
    std::lock_guard lock(mutex_);
    model_.drop_view(label);
    views_.erase(label);
    view_ready_.erase(label);
    return std::unexpected(std::move(message));
  };
  // Waiting with a limit comes first because get alone would block for as long as nobody settles
  // the promise. A shutdown settles it with an error and so ends this wait early.
  if (set_up.wait_for(options_.command_timeout) != std::future_status::ready) {
    return forget("The browser did not open the web view in time.");
  }
  if (auto done = set_up.get(); !done) return forget(done.error());
  // Sent without waiting for the reply, so success means that the view is set up, not that its
  // page has loaded.
  if (!at_address) send_to_view(label, "Page.navigate", {{"url", url}});
  return {};
}

bool ChromiumShell::serves_scheme(const std::string& url) const {
  const std::string scheme = localhost_scheme_of(url);
  if (scheme.empty()) return false;
  const auto schemes = model_.schemes();
  return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

// The browser's own interception sees a target's requests before the target
// has a session to intercept them; it is kept to the documents of the
// program's schemes, which a view's session answers itself once it exists.
Status ChromiumShell::pause_first_documents() {
  // A mutex of its own is held across the call, so two views opened at once do not both send the
  // filters. mutex_ would not do: event handlers on the reader thread take it, and they would
  // block the very reply awaited here.
  std::lock_guard lock(first_documents_mutex_);
  auto schemes = model_.schemes();
  if (schemes == first_document_schemes_) return {};
  Json patterns = Json::array();
  for (const auto& scheme : schemes) {
    patterns.push_back({{"urlPattern", shell::scheme_origin(scheme) + "/*"}, {"resourceType", "Document"},
                        {"requestStage", "Request"}});
  }
  // The full list is sent each time the schemes have changed. It is remembered only after the
  // browser accepted it, so a failed call is tried again for the next view.
  TRY(client_->call("Fetch.enable", {{"patterns", patterns}}, {}, options_.command_timeout));
  first_document_schemes_ = std::move(schemes);
  return {};
}

Result<std::optional<std::string>> ChromiumShell::browser_context_for(const std::optional<std::filesystem::path>& folder) {
  // No folder, or the program's own, means the browser's default context, expressed as an empty
  // optional. Any other folder serves as the key for a separate context; its path is not sent to
  // the browser.
  if (!folder || *folder == options_.user_data_folder) return std::optional<std::string>();
  {
    std::lock_guard lock(mutex_);
    if (auto found = browser_contexts_.find(*folder); found != browser_contexts_.end()) return found->second;
  }
  auto made = client_->call("Target.createBrowserContext", {{"disposeOnDetach", false}}, {}, options_.command_timeout);
  if (!made) return std::unexpected(made.error());
  auto id = made->value("browserContextId", "");
  if (id.empty()) return std::unexpected("The browser did not make a separate context for the web view.");
  // Done before the context is remembered, so one whose downloads could not be set up is not
  // handed to a later view.
  TRY(allow_downloads(id));
  std::lock_guard lock(mutex_);
  // Two views of one folder opened at once keep the first context.
  return browser_contexts_.try_emplace(*folder, id).first->second;
}

Status ChromiumShell::move_webview(const std::string& label, const std::string& window_label) {
  std::lock_guard lock(mutex_);
  // The model moves the view first, because window_of_view below must already find the new window
  // for the placing to use its position and visibility.
  TRY(model_.move_view(label, window_label));
  if (auto view = views_.find(label); view != views_.end()) place_view(view->second, window_of_view(label));
  return {};
}

Status ChromiumShell::show_webview(const std::string& label) {
  return change_view(label, [&](WebView& view) {
    view.visible = true;
    // Showing the view is not enough if its window is hidden: place_view shows it only when both
    // are visible, and otherwise keeps it minimised.
    place_view(view, window_of_view(label));
  });
}

Status ChromiumShell::hide_webview(const std::string& label) {
  return change_view(label, [&](WebView& view) {
    view.visible = false;
    place_view(view, window_of_view(label));
  });
}

Status ChromiumShell::focus_webview(const std::string& label) {
  std::string target;
  {
    std::lock_guard lock(mutex_);
    auto view = views_.find(label);
    if (view == views_.end()) return std::unexpected(shell::webview_not_open_message(label));
    target = view->second.target_id;
  }
  // Sent after the lock is released, since send_to_view takes mutex_ itself.
  client_->send("Target.activateTarget", {{"targetId", target}});
  send_to_view(label, "Page.bringToFront", Json::object());
  return {};
}

Status ChromiumShell::set_webview_bounds(const std::string& label, PhysicalRect bounds) {
  return change_view(label, [&](WebView& view) {
    view.bounds = bounds;
    place_view(view, window_of_view(label));
  });
}

// The browser window of a web view is placed so that its page area covers
// the window's position plus the view's bounds (its own tab strip and frame
// lie above and beside it); a hidden view, or a view of a hidden window, is
// minimised. Called with the lock held; only sends.
void ChromiumShell::place_view(const WebView& view, const shell::WindowGeometry& window) {
  // Zero means that the browser window's number is not known yet. Nothing can be placed then, but
  // the change stays recorded in the view.
  if (view.browser_window == 0 || !client_) return;
  bool shown = view.visible && window.visible;
  if (!shown) {
    client_->send("Browser.setWindowBounds", {{"windowId", view.browser_window}, {"bounds", {{"windowState", "minimized"}}}});
    return;
  }
  // The state goes in a command of its own, ahead of the bounds, because the browser refuses to
  // move or resize a window that is still minimised.
  client_->send("Browser.setWindowBounds", {{"windowId", view.browser_window}, {"bounds", {{"windowState", "normal"}}}});
  // The side frame is split evenly and the rest lies above the page. With the window at 100, 100,
  // a view at 0, 40 of 800 by 560 and browser parts of 16 by 88, left is 92, top is 52, and the
  // size is 816 by 648. An empty view is asked for as one pixel, so the page area is never zero.
  client_->send("Browser.setWindowBounds",
                {{"windowId", view.browser_window},
                 {"bounds",
                  {{"left", window.position.x + view.bounds.position.x - view.chrome_width / 2},
                   {"top", window.position.y + view.bounds.position.y - view.chrome_height},
                   {"width", std::max<std::uint32_t>(view.bounds.size.width, 1) + view.chrome_width},
                   {"height", std::max<std::uint32_t>(view.bounds.size.height, 1) + view.chrome_height}}}});
}

void ChromiumShell::send_to_view(const std::string& label, std::string_view method, Json params) {
  std::string session;
  {
    std::lock_guard lock(mutex_);
    auto view = views_.find(label);
    // An unknown label is dropped silently. Callers that owe an error check has_webview first, and
    // a view closed between that check and this one ends here.
    if (view == views_.end()) return;
    session = view->second.session_id;
  }
  client_->send(method, std::move(params), session);
}

Status ChromiumShell::navigate(const std::string& label, const std::string& url) {
  if (!has_webview(label)) return std::unexpected(shell::webview_not_open_message(label));
  send_to_view(label, "Page.navigate", {{"url", url}});
  return {};
}

Status ChromiumShell::reload(const std::string& label) {
  if (!has_webview(label)) return std::unexpected(shell::webview_not_open_message(label));
  send_to_view(label, "Page.reload", Json::object());
  return {};
}

Status ChromiumShell::go_back(const std::string& label) { return step_history(label, -1); }

Status ChromiumShell::go_forward(const std::string& label) { return step_history(label, 1); }

// The browser moves by an entry of the view's history, so that its own error
// page, which refuses the page's history calls, moves too.
Status ChromiumShell::step_history(const std::string& label, int step) {
  std::string session;
  {
    std::lock_guard lock(mutex_);
    auto view = views_.find(label);
    if (view == views_.end()) return std::unexpected(shell::webview_not_open_message(label));
    session = view->second.session_id;
  }
  // The answer is handled on the reader thread, so the follow-up must be a send: a call would wait
  // for a reply that this same thread has to read. Success is returned before it is known whether
  // there is an entry to go to.
  client_->send("Page.getNavigationHistory", Json::object(), session, [this, session, step](Result<Json> reply) {
    if (!reply) return;
    const auto entries = reply->value("entries", Json::array());
    const auto to = reply->value("currentIndex", 0) + step;
    // At either end of the history nothing happens: with three entries and the last one current, a
    // step forward gives 2 + 1 = 3, which is out of range.
    if (to < 0 || to >= static_cast<int>(entries.size())) return;
    client_->send("Page.navigateToHistoryEntry", {{"entryId", entries[static_cast<std::size_t>(to)].value("id", 0)}}, session);
  });
  return {};
}

Status ChromiumShell::close_webview(const std::string& label) {
  std::string target;
  {
    std::lock_guard lock(mutex_);
    auto view = views_.find(label);
    if (view == views_.end()) return std::unexpected(shell::webview_not_open_message(label));
    // The target is copied and the session erased before the view goes, as both are read from it.
    // Without its entry in sessions_, set_origin_headers no longer sends filters to the closed
    // page.
    target = view->second.target_id;
    sessions_.erase(view->second.session_id);
    views_.erase(view);
  }
  model_.drop_view(label);
  // The target is empty while the browser has not yet named it, and then there is nothing to close
  // by name.
  if (!target.empty()) client_->send("Target.closeTarget", {{"targetId", target}});
  return {};
}

void ChromiumShell::evaluate(const std::string& label, const std::string& script, shell::EvaluateCallback done,
                             std::chrono::milliseconds timeout) {
  // Settled once, by the page's answer or by the deadline, whichever comes first.
  struct Pending {
    std::mutex mutex;
    std::condition_variable settled_changed;
    bool settled = false;
    shell::EvaluateCallback done;
  };
  // Shared because the reply handler and the deadline thread both outlive this call, and either
  // may be the last to let go of it.
  auto pending = std::make_shared<Pending>();
  pending->done = std::move(done);
  auto settle = [this, pending](Result<std::string> result) {
    {
      std::lock_guard lock(pending->mutex);
      // The exchange lets the first outcome through and turns every later one away, so done runs
      // at most once. It is posted to the loop, never run on the reader or the deadline thread.
      if (std::exchange(pending->settled, true)) return;
    }
    pending->settled_changed.notify_all();
    model_.loop().post([pending, result = std::move(result)]() mutable { pending->done(std::move(result)); });
  };
  std::string session;
  {
    std::lock_guard lock(mutex_);
    if (auto view = views_.find(label); view != views_.end()) session = view->second.session_id;
  }
  // An empty session covers both an unknown label and a view whose session does not exist yet.
  // Returning here also avoids starting a deadline thread for nothing.
  if (session.empty()) return settle(std::unexpected(shell::webview_not_open_message(label)));
  client_->send("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}, {"awaitPromise", false}}, session,
                [settle](Result<Json> reply) {
                  if (!reply) return settle(std::unexpected(reply.error()));
                  // A script that throws still gets a successful reply, with the error inside it.
                  // The exception's own description is preferred, then the general text, then the
                  // fixed sentence.
                  if (auto thrown = reply->find("exceptionDetails"); thrown != reply->end()) {
                    auto exception = thrown->value("exception", Json::object());
                    return settle(std::unexpected(exception.value("description", thrown->value("text", std::string("The script failed.")))));
                  }
                  auto result = reply->value("result", Json::object());
                  auto value = result.find("value");
                  // The result is JSON text, so a string arrives with its quotes. A script that
                  // yields undefined has no value member and is reported as null.
                  settle(value == result.end() ? std::string("null") : value->dump());
                });
  std::thread([pending, settle, timeout] {
    std::unique_lock lock(pending->mutex);
    // The predicate covers an answer that came before this thread began to wait, as well as
    // spurious wake-ups. An answer in time ends the thread early.
    if (pending->settled_changed.wait_for(lock, timeout, [&] { return pending->settled; })) return;
    // settle locks the same mutex, which is not recursive, so holding it here would deadlock.
    lock.unlock();
    settle(std::unexpected("The page did not answer in time."));
  }).detach();
}

void ChromiumShell::send_to_page(const std::string& label, const std::string& script) {
  // The reply is not looked at, so a script that fails goes unnoticed; evaluate is the one to use
  // when the outcome matters.
  send_to_view(label, "Runtime.evaluate", {{"expression", script}});
}

shell::Result<std::string> ChromiumShell::capture_screenshot(const std::string& label) {
  std::string session;
  {
    std::lock_guard lock(mutex_);
    if (auto view = views_.find(label); view != views_.end()) session = view->second.session_id;
  }
  if (session.empty()) return std::unexpected(shell::webview_not_open_message(label));
  auto shot = TRY(client_->call("Page.captureScreenshot", {{"format", "png"}}, session, options_.command_timeout));
  auto png = base64_decode(shot.value("data", ""));
  if (!png) return std::unexpected("The browser sent an unreadable screenshot.");
  // These are the raw PNG bytes in a string, not text, and they may contain zero bytes.
  return *png;
}

shell::Status ChromiumShell::type_key(const std::string& label, shell::KeyChord chord, bool shift) {
  std::string session;
  {
    std::lock_guard lock(mutex_);
    if (auto view = views_.find(label); view != views_.end()) session = view->second.session_id;
  }
  if (session.empty()) return std::unexpected(shell::webview_not_open_message(label));
  // The protocol's modifier bits: Alt is 1, Ctrl 2 and Shift 8, so Ctrl with Shift gives 10.
  int modifiers = (chord.alt ? 1 : 0) | (chord.ctrl ? 2 : 0) | (shift ? 8 : 0);
  for (const char* type : {"rawKeyDown", "keyUp"}) {
    // Each call is waited for, so the release cannot overtake the press. If the press fails, no
    // release is sent.
    TRY(client_->call("Input.dispatchKeyEvent",
                      {{"type", type}, {"modifiers", modifiers}, {"windowsVirtualKeyCode", chord.key_code}}, session,
                      options_.command_timeout));
  }
  return {};
}

// ---- schemes, commands, menus -----------------------------------------------

// The filters join the page's session's others; the browser's reply to the
// new filter set is the outcome.
void ChromiumShell::intercept_requests(const std::string& label, std::vector<std::string> url_patterns,
                                       shell::RequestInterceptor interceptor, shell::InterceptionDone done) {
  std::string session;
  Json patterns;
  {
    std::lock_guard lock(mutex_);
    auto view = views_.find(label);
    if (view != views_.end() && !view->second.session_id.empty()) {
      // The interceptor is stored before the new filters are sent, so a request they pause already
      // finds it. The patterns are built under the same lock, from the view as just changed.
      view->second.intercept_patterns = std::move(url_patterns);
      view->second.interceptor = std::move(interceptor);
      session = view->second.session_id;
      patterns = fetch_patterns(&view->second);
    }
  }
  if (session.empty()) {
    // Posted to the loop like the browser's answer below, so the caller gets the outcome the same
    // way in both cases.
    if (done) model_.loop().post([done, label] { done(std::unexpected(shell::webview_not_open_message(label))); });
    return;
  }
  client_->send("Fetch.enable", {{"patterns", patterns}}, session, [this, done](Result<Json> reply) {
    if (!done) return;
    model_.loop().post([done, reply] { done(reply ? Status{} : Status(std::unexpected(reply.error()))); });
  });
}

// Each session the shell set up hears the new filters; a view set up from
// now on gets them with its others.
void ChromiumShell::set_origin_headers(std::vector<shell::OriginHeader> headers) {
  std::vector<std::pair<std::string, Json>> refilter;
  {
    std::lock_guard lock(mutex_);
    // Stored before the patterns are built, which have to reflect the new headers. The commands
    // are collected under the lock and sent once it is released.
    origin_headers_ = std::move(headers);
    for (const auto& [session, held] : sessions_) {
      if (held.popup) continue;
      // Only a view's page session takes that view's own filters; other sessions get the set built
      // without a view.
      auto view = held.page ? views_.find(held.label) : views_.end();
      refilter.emplace_back(session, fetch_patterns(view != views_.end() ? &view->second : nullptr));
    }
  }
  for (auto& [session, patterns] : refilter) client_->send("Fetch.enable", {{"patterns", std::move(patterns)}}, session);
}

// Searches views_ without locking, so the caller must hold mutex_. Pass only a real target id: an
// empty one would match a view whose target is not known yet.
std::optional<std::string> ChromiumShell::label_of_target(const std::string& target_id) const {
  for (const auto& [label, view] : views_) {
    if (view.target_id == target_id) return label;
  }
  return std::nullopt;
}

}  // namespace elvast::chromium
