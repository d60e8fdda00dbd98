/*
 * Plays a window shell in memory, with its state split in two. The model holds window geometry,
 * the window and address of each view, listeners and the loop; the maps here hold settings, view
 * records and notes of what the program did, guarded by `mutex_`. Creating and destroying touch
 * both halves. Handlers kept here are copied out under the lock and called after it is released,
 * so they may come back into the shell. Work handed to `post` waits for the loop, while the
 * navigation, title and key handlers run inside the call that plays the page.
 */
#include "shell/fake_shell.h"

#include <cmath>
#include <future>

#include "core/try.h"

namespace elvast::shell {

namespace {

// Rounds to whole pixels and stops at zero, since converting a negative double to an unsigned
// integer is undefined. 333 at scale 1.25 is 416.25 and gives 416; -5 gives 0.
std::uint32_t to_physical(double logical, double scale) {
  return static_cast<std::uint32_t>(std::max(0.0, std::round(logical * scale)));
}

}  // namespace

FakeShell::FakeShell(double default_scale_factor)
    : ModelledShell(SchemeAddress::localhost_host), default_scale_factor_(default_scale_factor) {
  // Targets handed to the opener are only noted and reported as a success; `opened` reads them
  // back.
  set_opener([this](const std::string& target) -> Status {
    std::lock_guard lock(mutex_);
    opened_.push_back(target);
    return {};
  });
}

// ---- run loop ---------------------------------------------------------------

int FakeShell::run(std::function<void()> on_ready) { return model_.loop().run(on_ready); }
int FakeShell::run_pending() { return model_.loop().run_pending(); }
std::optional<int> FakeShell::exit_code() const { return model_.loop().exit_code(); }

// ---- windows ----------------------------------------------------------------

Status FakeShell::create_window(const std::string& label, WindowSettings settings) {
  std::lock_guard lock(mutex_);
  // A failure set by the test is looked up before anything is recorded, so the refused window
  // leaves no trace in the model or the settings.
  if (auto failure = failing_windows_.find(label); failure != failing_windows_.end()) {
    return std::unexpected(failure->second);
  }
  WindowGeometry geometry;
  geometry.scale = default_scale_factor_;
  // Without an inner size the window is 800 by 600 logical pixels, which a scale of 2 stores as
  // 1600 by 1200 physical ones.
  auto size = settings.inner_size.value_or(LogicalSize{800, 600});
  geometry.size = {to_physical(size.width, geometry.scale), to_physical(size.height, geometry.scale)};
  if (settings.position) {
    // Positions are signed and so do not go through `to_physical`: a window may sit left of or
    // above the origin, and an x of -10.5 at scale 2 becomes -21.
    geometry.position = {static_cast<std::int32_t>(std::lround(settings.position->x * geometry.scale)),
                         static_cast<std::int32_t>(std::lround(settings.position->y * geometry.scale))};
  }
  geometry.visible = settings.visible;
  // A hidden window never starts with the focus, even when the settings ask for it.
  geometry.focused = settings.visible && settings.focused;
  geometry.maximized = settings.maximized;
  // The model goes first: when it refuses, the error returns here and no settings are stored, so a
  // refused label cannot overwrite settings already kept under it.
  TRY(model_.add_window(label, geometry));
  window_settings_[label] = std::move(settings);
  return {};
}

Result<WindowGeometry> FakeShell::window_geometry(const std::string& label) const {
  {
    std::lock_guard lock(mutex_);
    // The failure set by the test wins even for a label the model does not know. `window` asks the
    // model itself, so a test can still inspect a window that the program cannot read.
    if (auto failure = unreadable_windows_.find(label); failure != unreadable_windows_.end()) {
      return std::unexpected(failure->second);
    }
  }
  return model_.geometry(label);
}

Status FakeShell::with_window(const std::string& label, const std::function<void(WindowGeometry&)>& change) {
  auto changed = model_.change_geometry(label, change);
  if (!changed) return std::unexpected(changed.error());
  return {};
}

Status FakeShell::show_window(const std::string& label) {
  return with_window(label, [](WindowGeometry& w) { w.visible = true; });
}
Status FakeShell::hide_window(const std::string& label) {
  return with_window(label, [](WindowGeometry& w) {
    w.visible = false;
    // Focus goes with visibility, as in `create_window`. Showing the window again sets `visible`
    // only, so the focus has to be given back separately.
    w.focused = false;
  });
}
Status FakeShell::focus_window(const std::string& label) {
  return model_.focus_only(label);
}
Status FakeShell::set_window_position(const std::string& label, PhysicalPosition position) {
  return with_window(label, [&](WindowGeometry& w) { w.position = position; });
}
Status FakeShell::set_window_size(const std::string& label, PhysicalSize size) {
  return with_window(label, [&](WindowGeometry& w) { w.size = size; });
}
Status FakeShell::set_window_title(const std::string& label, const std::string& title) {
  std::lock_guard lock(mutex_);
  // The title is no part of the geometry. It lives in the settings kept here, so `window` reports
  // the latest title and not the one the window was made with.
  auto found = window_settings_.find(label);
  if (found == window_settings_.end()) return std::unexpected(window_not_open_message(label));
  found->second.title = title;
  return {};
}

Status FakeShell::minimize_window(const std::string& label) {
  return with_window(label, [](WindowGeometry& w) { w.minimized = true; });
}

Status FakeShell::set_window_maximized(const std::string& label, bool maximized) {
  return with_window(label, [&](WindowGeometry& w) {
    w.maximized = maximized;
    // Both directions bring the window out of the minimized state: a minimized window given false
    // ends up neither maximized nor minimized.
    w.minimized = false;
  });
}

// The person moves the window, which the test plays with `fire_window_event`.
Status FakeShell::start_dragging(const std::string& label) {
  if (!has_window(label)) return std::unexpected(window_not_open_message(label));
  return {};
}

Result<PhysicalPosition> FakeShell::cursor_position() const {
  std::lock_guard lock(mutex_);
  if (!pointer_) return std::unexpected(std::string("The pointer is on no screen."));
  return *pointer_;
}

std::vector<LogicalRect> FakeShell::screen_work_areas() const {
  std::lock_guard lock(mutex_);
  return screens_;
}

void FakeShell::set_screen_work_areas(std::vector<LogicalRect> areas) {
  std::lock_guard lock(mutex_);
  screens_ = std::move(areas);
}

void FakeShell::move_pointer(std::optional<PhysicalPosition> position) {
  std::lock_guard lock(mutex_);
  pointer_ = position;
}

Status FakeShell::close_window(const std::string& label) {
  // Unlike a `close_requested` event, this goes straight to the destruction, with no request that
  // a handler could prevent. The check comes first because `destroy_window` reports nothing about
  // an unknown label.
  if (!has_window(label)) return std::unexpected(window_not_open_message(label));
  destroy_window(label);
  return {};
}

// The test's thread plays the loop's part, so the handler hears of it at once.
void FakeShell::destroy_window(const std::string& label) {
  // The model is called before the lock is taken, since a handler told at once may call methods
  // that lock `mutex_`. The labels it returns are the views to erase here; records left behind
  // would keep receiving entries from `emit_to_all`.
  auto views = model_.drop_window(label, Deliver::now);
  std::lock_guard lock(mutex_);
  window_settings_.erase(label);
  for (const auto& view : views) webviews_.erase(view);
}

void FakeShell::fire_window_event(const std::string& label, WindowEvent event) {
  using Kind = WindowEvent::Kind;
  // Brings the recorded geometry in line with the event before any handler is told, so a handler
  // that reads the window finds the new state. Other kinds change nothing here.
  const auto follow = [&](WindowGeometry& w) {
    if (event.kind == Kind::moved) w.position = event.position;
    if (event.kind == Kind::resized) w.size = event.size;
    if (event.kind == Kind::focused) w.focused = event.focused;
    if (event.kind == Kind::scale_changed) {
      w.scale = event.scale_factor;
      // Size is copied along with the scale, so a test firing `scale_changed` has to fill in both
      // fields of the event.
      w.size = event.size;
    }
  };
  ignore_failure(with_window(label, follow), "an event for a window that is gone changes no geometry");
  if (event.kind == Kind::destroyed) return destroy_window(label);
  // The closing step is handed to the model as a callback, so the window goes only when the
  // request is not prevented. The callback keeps its own copy of the label and does not depend on
  // the caller's string.
  if (event.kind == Kind::close_requested) return model_.request_close(label, Deliver::now, [this, label] { destroy_window(label); });
  model_.deliver(label, event, Deliver::now);
}

void FakeShell::set_scale_factor(const std::string& label, double scale_factor) {
  // Writes the scale alone and keeps the size, whereas a `scale_changed` event sets both and is
  // delivered to the handlers.
  ignore_failure(with_window(label, [&](WindowGeometry& w) { w.scale = scale_factor; }),
                 "a window that is gone has no scale to set");
}

void FakeShell::set_minimized(const std::string& label, bool minimized) {
  ignore_failure(with_window(label, [&](WindowGeometry& w) { w.minimized = minimized; }),
                 "a window that is gone has no state to set");
}

// Failures are kept by label and may be set before the window or view exists. A second call
// replaces the message, and nothing removes an entry, so a retry under the same label fails again.
// The same holds for views, queries and interceptions.
void FakeShell::fail_window_creation(const std::string& label, std::string message) {
  std::lock_guard lock(mutex_);
  failing_windows_[label] = std::move(message);
}
void FakeShell::fail_webview_creation(const std::string& label, std::string message) {
  std::lock_guard lock(mutex_);
  failing_webviews_[label] = std::move(message);
}
void FakeShell::hold_webview_creation(const std::string& label, std::function<void()> hold) {
  std::lock_guard lock(mutex_);
  creation_holds_[label] = std::move(hold);
}
void FakeShell::fail_window_queries(const std::string& label, std::string message) {
  std::lock_guard lock(mutex_);
  unreadable_windows_[label] = std::move(message);
}

// ---- web views --------------------------------------------------------------

Status FakeShell::create_webview(const std::string& window_label, const std::string& label,
                                 WebViewSettings settings) {
  std::function<void()> hold;
  {
    std::lock_guard lock(mutex_);
    if (auto found = creation_holds_.find(label); found != creation_holds_.end()) hold = found->second;
  }
  // The hold may block until another thread releases it, so it runs without the lock; otherwise
  // methods that need `mutex_` would block too. The failure is looked up afterwards, so one set
  // during the hold still counts.
  if (hold) hold();
  std::string url;
  {
    std::lock_guard lock(mutex_);
    if (auto failure = failing_webviews_.find(label); failure != failing_webviews_.end()) {
      return std::unexpected(failure->second);
    }
    // When the model refuses the view, the error returns before a record is made, so `webviews_`
    // gains no view that the model lacks.
    TRY(model_.add_view(window_label, label, settings.commands));
    WebView view;
    view.bounds = settings.bounds;
    view.visible = settings.visible;
    // Bounds, visibility and address have to be read before the settings are moved into the
    // record. The address is kept outside the block because the page load needs it once the lock
    // is gone.
    url = settings.url;
    view.settings = std::move(settings);
    webviews_.emplace(label, std::move(view));
  }
  // `load_page` takes `mutex_` itself, so calling it inside the block above would deadlock. The
  // first page does not pass `on_navigation`, which only `page_navigates` asks.
  load_page(label, url);
  return {};
}

Status FakeShell::with_webview(const std::string& label, const std::function<void(WebView&)>& change) {
  std::lock_guard lock(mutex_);
  auto found = webviews_.find(label);
  if (found == webviews_.end()) return std::unexpected(webview_not_open_message(label));
  // The change runs under the lock, so it has to stay a plain edit of the record and must not call
  // a method that locks `mutex_`.
  change(found->second);
  return {};
}

Status FakeShell::move_webview(const std::string& label, const std::string& window_label) {
  return model_.move_view(label, window_label);
}
Status FakeShell::show_webview(const std::string& label) {
  return with_webview(label, [](WebView& v) { v.visible = true; });
}
Status FakeShell::hide_webview(const std::string& label) {
  return with_webview(label, [](WebView& v) { v.visible = false; v.focused = false; });
}
Status FakeShell::focus_webview(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Checked before the loop, because an unknown label would otherwise take the focus away from
  // every view and give it to none. The loop covers the views of all windows, so one view at most
  // is focused.
  if (!webviews_.contains(label)) return std::unexpected(webview_not_open_message(label));
  for (auto& [name, view] : webviews_) view.focused = name == label;
  return {};
}
Status FakeShell::set_webview_bounds(const std::string& label, PhysicalRect bounds) {
  return with_webview(label, [&](WebView& v) { v.bounds = bounds; });
}

Status FakeShell::navigate(const std::string& label, const std::string& url) {
  if (!has_webview(label)) return std::unexpected(webview_not_open_message(label));
  // The view's guard may still refuse the address. That is not reported: the call succeeds and the
  // old page stays, so a test has to look at the view's address to tell.
  page_navigates(label, url);
  return {};
}

Status FakeShell::reload(const std::string& label) {
  // An unknown label returns here, before any load. A reload uses the address the model holds and
  // does not ask `on_navigation` again.
  TRY(with_webview(label, [&](WebView& v) { ++v.reloads; }));
  load_page(label, model_.view_url(label).value_or(""));
  return {};
}

// The fake keeps no history of its own: a step is noted for the test.
Status FakeShell::go_back(const std::string& label) {
  return with_webview(label, [](WebView& v) { v.history_steps.emplace_back("back"); });
}

Status FakeShell::go_forward(const std::string& label) {
  return with_webview(label, [](WebView& v) { v.history_steps.emplace_back("forward"); });
}

Status FakeShell::close_webview(const std::string& label) {
  // The model's answer tells whether the view was open. Only the record is erased afterwards:
  // scripts and events already noted stay, so a test can read them after the view has closed.
  if (!model_.drop_view(label)) return std::unexpected(webview_not_open_message(label));
  std::lock_guard lock(mutex_);
  webviews_.erase(label);
  return {};
}

// A new page replaces the old one: its listeners are gone, and the page-load
// handler hears of it from the loop.
void FakeShell::load_page(const std::string& label, const std::string& url) {
  std::function<void(const PageLoad&)> on_load;
  {
    std::lock_guard lock(mutex_);
    auto found = webviews_.find(label);
    if (found == webviews_.end()) return;
    // The handler is copied because the posted task runs later, when the view and its record may
    // be gone.
    on_load = found->second.settings.on_page_load;
  }
  // The model learns of the new page at once and only the report waits: after `navigate`, the view
  // already has the new address while `on_page_load` has heard nothing until the loop runs.
  model_.page_started(label, url);
  if (!on_load) return;
  // Both phases go in one task, so no other task of the loop can run between started and finished.
  post([on_load, url] {
    on_load(PageLoad::of(PageLoad::Phase::started, url));
    on_load(PageLoad::of(PageLoad::Phase::finished, url));
  });
}

void FakeShell::page_navigates(const std::string& label, const std::string& url) {
  std::function<bool(const std::string&)> guard;
  {
    std::lock_guard lock(mutex_);
    auto found = webviews_.find(label);
    if (found == webviews_.end()) return;
    guard = found->second.settings.on_navigation;
  }
  // A refusal leaves the present page, its address and its listeners as they were. Without a guard
  // every address is let through.
  if (guard && !guard(url)) return;
  load_page(label, url);
}

void FakeShell::page_opens_window(const std::string& label, const std::string& url) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    // No window is made here; what becomes of the address is up to the handler. A closed view, or
    // one without a handler, does nothing.
    if (auto found = webviews_.find(label); found != webviews_.end()) handler = found->second.settings.on_new_window;
  }
  if (handler) handler(url);
}

void FakeShell::page_sets_title(const std::string& label, const std::string& title) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (auto found = webviews_.find(label); found != webviews_.end()) handler = found->second.settings.on_title_changed;
  }
  if (handler) handler(title);
}

bool FakeShell::press_key(const std::string& label, KeyChord chord, bool shift) {
  std::function<void(const KeyPress&)> handler;
  KeyPress press{.chord = chord, .shift = shift, .handled = false};
  {
    std::lock_guard lock(mutex_);
    auto found = webviews_.find(label);
    if (found == webviews_.end()) return false;
    // Settled before the handler hears of the key, which receives it as const. The returned value
    // thus depends on the reserved keys alone, and an unknown view gives false.
    press.handled = is_reserved_key(found->second.settings.reserved_keys, chord, shift);
    handler = found->second.settings.on_key;
  }
  if (handler) handler(press);
  return press.handled;
}

void FakeShell::evaluate(const std::string& label, const std::string& script, EvaluateCallback done,
                         std::chrono::milliseconds) {
  std::function<Result<std::string>(const std::string&)> answer;
  bool open = false;
  {
    std::lock_guard lock(mutex_);
    open = webviews_.contains(label);
    // A script sent to a view that is not open is not noted, though `done` still hears of the
    // error.
    if (open) scripts_[label].push_back(script);
    if (auto found = script_answers_.find(label); found != script_answers_.end()) answer = found->second;
  }
  // The answer is worked out now, on the calling thread, and only its delivery waits for the loop.
  // The timeout is therefore not used: there is nothing left to wait for when the task is posted.
  Result<std::string> result = open ? (answer ? answer(script) : Result<std::string>("null"))
                                    : std::unexpected(webview_not_open_message(label));
  post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
}

void FakeShell::answer_scripts(const std::string& label,
                               std::function<Result<std::string>(const std::string&)> answer) {
  std::lock_guard lock(mutex_);
  script_answers_[label] = std::move(answer);
}

// The fake records every event the program sent, listened to or not, so
// tests see what the program meant to tell each page.
Status FakeShell::emit(const std::string& label, const std::string& event, const Json& payload) {
  if (!model_.has_view(label)) return std::unexpected(webview_not_open_message(label));
  std::lock_guard lock(mutex_);
  emitted_.push_back({label, event, payload});
  return {};
}

void FakeShell::emit_to_all(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  // Adds one entry for each open view, in label order: with views "a" and "b" one call adds two
  // entries, and with no view it adds none.
  for (const auto& [label, view] : webviews_) emitted_.push_back({label, event, payload});
}

// ---- schemes and commands ---------------------------------------------------

void FakeShell::fail_interception(const std::string& label, std::string message) {
  std::lock_guard lock(mutex_);
  failing_interceptions_[label] = std::move(message);
}

// The fake sends no requests: it keeps the headers only.
void FakeShell::set_origin_headers(std::vector<OriginHeader> headers) {
  std::lock_guard lock(mutex_);
  origin_headers_ = std::move(headers);
}

// Like the engines, the outcome is told on the loop, never inside the call.
void FakeShell::intercept_requests(const std::string& label, std::vector<std::string> url_patterns,
                                   RequestInterceptor interceptor, InterceptionDone done) {
  Status outcome;
  {
    std::lock_guard lock(mutex_);
    auto view = webviews_.find(label);
    if (view == webviews_.end()) {
      outcome = std::unexpected(webview_not_open_message(label));
    } else if (auto failure = failing_interceptions_.find(label); failure != failing_interceptions_.end()) {
      outcome = std::unexpected(failure->second);
    } else {
      // Filters and interceptor are replaced together and are in force when the call returns,
      // before `done` is told. On either failure above, an interception installed earlier stays as
      // it was.
      view->second.intercept_patterns = std::move(url_patterns);
      view->second.interceptor = std::move(interceptor);
    }
  }
  if (done) post([done = std::move(done), outcome] { done(outcome); });
}

std::optional<HttpResponse> FakeShell::page_request(const std::string& label, SchemeRequest request) {
  RequestInterceptor interceptor;
  {
    std::lock_guard lock(mutex_);
    auto view = webviews_.find(label);
    if (view == webviews_.end() || !view->second.interceptor) return std::nullopt;
    bool matched = false;
    // One matching filter is enough, and an empty list matches nothing, so such a request counts
    // as going to the network.
    for (const auto& pattern : view->second.intercept_patterns) matched = matched || url_matches_pattern(pattern, request.url);
    if (!matched) return std::nullopt;
    interceptor = view->second.interceptor;
  }
  return interceptor(request);
}

Result<HttpResponse> FakeShell::fetch(const std::string& label, SchemeRequest request,
                                      std::chrono::milliseconds timeout) {
  if (!model_.has_view(label)) return std::unexpected(webview_not_open_message(label));
  // The promise is shared with the callback, so an answer that comes after the timeout still has a
  // live place to go once this call has returned.
  auto answer = std::make_shared<std::promise<HttpResponse>>();
  auto future = answer->get_future();
  model_.handle_scheme(label, std::move(request), [answer](HttpResponse response) { answer->set_value(std::move(response)); });
  // This thread does not run the loop while it waits. An answer that depends on a posted task
  // arrives only if another thread runs the loop; otherwise the wait ends in the error.
  if (future.wait_for(timeout) != std::future_status::ready) return std::unexpected("The request was not answered.");
  return future.get();
}

Result<Json> FakeShell::invoke(const std::string& label, const std::string& name, Json arguments,
                               std::chrono::milliseconds timeout) {
  if (!model_.has_view(label)) return std::unexpected(webview_not_open_message(label));
  // Like a real page, one without the command function cannot call at all.
  if (!model_.has_commands(label)) return std::unexpected("The page has no command function.");
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto future = answer->get_future();
  // The callback may be called once only, since a second `set_value` on the same promise throws.
  model_.handle_command(label, name, std::move(arguments), [answer](Result<Json> result) { answer->set_value(std::move(result)); });
  if (future.wait_for(timeout) != std::future_status::ready) return std::unexpected("The command was not answered.");
  return future.get();
}

void FakeShell::click_menu(const std::string& item_id) { model_.menu_chosen(item_id); }

// ---- inspection -------------------------------------------------------------

std::optional<FakeShell::Window> FakeShell::window(const std::string& label) const {
  auto geometry = model_.geometry(label);
  std::lock_guard lock(mutex_);
  auto found = window_settings_.find(label);
  // A window is reported only when both halves know it. They are read one after the other, so one
  // that is removed in between gives none.
  if (!geometry || found == window_settings_.end()) return std::nullopt;
  return Window{*geometry, found->second};
}

std::optional<FakeShell::WebView> FakeShell::webview(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = webviews_.find(label);
  if (found == webviews_.end()) return std::nullopt;
  auto view = found->second;
  // The model is the one keeper of a view's window and address, so both are filled into the copy
  // and stay empty in `webviews_`. That is why `move_webview` has no record to update here.
  view.window = model_.window_of(label).value_or("");
  view.url = model_.view_url(label).value_or("");
  return view;
}

std::vector<FakeShell::EmittedEvent> FakeShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<std::string> FakeShell::evaluated_scripts(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = scripts_.find(label);
  // A label that was never sent a script gives an empty list, the same as one that never existed.
  return found == scripts_.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> FakeShell::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<MenuItem> FakeShell::app_menu() const { return model_.menu(); }

bool FakeShell::listens(const std::string& label, const std::string& event) const { return model_.listens(label, event); }

}  // namespace elvast::shell
