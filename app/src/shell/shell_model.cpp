/*
 * Holds the shared record of windows, web views, schemes and menu behind one mutex. A view is
 * recorded twice, under its own label with its window's name and in that window's ordered list of
 * labels, and adding, moving or dropping it changes both under one lock. Window, scheme and menu
 * handlers are copied or moved out under the lock and called after it is released, so they can use
 * the model again. Window events run at once or as tasks on the loop; dropping the last window
 * asks that loop to exit.
 */
#include "shell/shell_model.h"

#include <fmt/format.h>

#include <algorithm>

namespace elvast::shell {

std::string ShellModel::window_exists_message(std::string_view label) {
  return fmt::format("A window labelled “{}” already exists.", label);
}

std::string ShellModel::webview_exists_message(std::string_view label) {
  return fmt::format("A web view labelled “{}” already exists.", label);
}

// ---- windows ----------------------------------------------------------------

Status ShellModel::add_window(const std::string& label, WindowGeometry geometry) {
  std::lock_guard lock(mutex_);
  // try_emplace leaves a window already under this label as it was, so a duplicate gives the error
  // and loses nothing.
  if (!windows_.try_emplace(label, Window{geometry, {}, {}}).second) return std::unexpected(window_exists_message(label));
  return {};
}

bool ShellModel::has_window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

std::vector<std::string> ShellModel::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

void ShellModel::set_window_handler(const std::string& label, WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  // A handler for a label that is not open is dropped silently, so the window has to be added
  // first.
  if (auto found = windows_.find(label); found != windows_.end()) found->second.handler = std::move(handler);
}

Result<WindowGeometry> ShellModel::geometry(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::unexpected(window_not_open_message(label));
  return found->second.geometry;
}

// `change` runs with the mutex held, so no other reader sees a half-made change; it should only
// edit the geometry it is given. The result is a copy taken after the edit.
Result<WindowGeometry> ShellModel::change_geometry(const std::string& label,
                                                  const std::function<void(WindowGeometry&)>& change) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::unexpected(window_not_open_message(label));
  change(found->second.geometry);
  return found->second.geometry;
}

Status ShellModel::focus_only(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Checked before the loop below, so an unknown label leaves the present focus alone.
  if (!windows_.contains(label)) return std::unexpected(window_not_open_message(label));
  // One pass sets the new focus and clears the old: with windows a, b and c, focusing b leaves
  // false, true, false.
  for (auto& [name, window] : windows_) window.geometry.focused = name == label;
  return {};
}

// The handler is looked up when the event is handed over, not when it is posted: a window dropped
// in between gets nothing, and a replaced handler means the new one is called. The event is a
// copy, so what the handler changes in it goes no further; a close request, whose answer matters,
// goes through `request_close`.
void ShellModel::deliver(const std::string& label, WindowEvent event, Deliver when) {
  auto hand_over = [this, label, event]() mutable {
    WindowEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (auto found = windows_.find(label); found != windows_.end()) handler = found->second.handler;
    }
    if (handler) handler(event);
  };
  if (when == Deliver::now) return hand_over();
  loop_.post(std::move(hand_over));
}

// Asks the window's handler whether it may close, then calls `close` or `kept`. If the window is
// gone by the time the question is put, neither is called. `close` must be set, while `kept` may
// be empty.
void ShellModel::request_close(const std::string& label, Deliver when, std::function<void()> close,
                               std::function<void()> kept) {
  auto ask = [this, label, close = std::move(close), kept = std::move(kept)] {
    WindowEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      auto found = windows_.find(label);
      if (found == windows_.end()) return;
      handler = found->second.handler;
    }
    auto request = WindowEvent::of(WindowEvent::Kind::close_requested);
    if (handler) handler(request);
    // The handler takes the event by reference and refuses by setting this flag. With no handler
    // the window closes.
    if (!request.close_prevented) return close();
    if (kept) kept();
  };
  if (when == Deliver::now) return ask();
  loop_.post(std::move(ask));
}

// Removes a window with its views and returns their labels in window order. An unknown label
// returns an empty list and sends no event, so a repeated drop cannot ask for a second exit.
std::vector<std::string> ShellModel::drop_window(const std::string& label, Deliver when) {
  WindowEventHandler handler;
  std::vector<std::string> views;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    if (found == windows_.end()) return {};
    // Taken out before the erase because the destroyed event is sent once the record is gone, when
    // `deliver` would no longer find a handler.
    handler = std::move(found->second.handler);
    views = std::move(found->second.views);
    windows_.erase(found);
    for (const auto& view : views) views_.erase(view);
    last = windows_.empty();
  }
  for (const auto& view : views) gate_.forget(view);
  // The handler hears of the destroyed window before the exit is requested. `request_exit` belongs
  // on the loop's thread, so `Deliver::now` suits callers already there.
  auto tell = [this, handler, last] {
    auto destroyed = WindowEvent::of(WindowEvent::Kind::destroyed);
    if (handler) handler(destroyed);
    // The program ends with its last window, unless the run-event handler holds it.
    if (last) loop_.request_exit(std::nullopt);
  };
  if (when == Deliver::now) {
    tell();
  } else {
    loop_.post(std::move(tell));
  }
  return views;
}

// ---- web views --------------------------------------------------------------

Status ShellModel::add_view(const std::string& window, const std::string& label, bool commands) {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
  if (found == windows_.end()) return std::unexpected(window_not_open_message(window));
  // View labels are unique across all windows, not just within one. Both checks come before either
  // write, so a refusal leaves the two records in step.
  if (views_.contains(label)) return std::unexpected(webview_exists_message(label));
  views_.emplace(label, View{.window = window, .commands = commands, .url = {}});
  found->second.views.push_back(label);
  return {};
}

bool ShellModel::has_view(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return views_.contains(label);
}

std::vector<std::string> ShellModel::view_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, view] : views_) labels.push_back(label);
  return labels;
}

std::vector<std::string> ShellModel::views_of(const std::string& window) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(window);
  return found == windows_.end() ? std::vector<std::string>{} : found->second.views;
}

std::optional<std::string> ShellModel::window_of(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = views_.find(label);
  if (found == views_.end()) return std::nullopt;
  return found->second.window;
}

Result<std::string> ShellModel::view_url(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = views_.find(label);
  if (found == views_.end()) return std::unexpected(webview_not_open_message(label));
  return found->second.url;
}

// Both lookups come first, so a failure moves nothing. The view keeps its address and its commands
// setting and goes to the end of the target's list; moving a within its own window turns a, b, c
// into b, c, a.
Status ShellModel::move_view(const std::string& label, const std::string& window) {
  std::lock_guard lock(mutex_);
  auto view = views_.find(label);
  if (view == views_.end()) return std::unexpected(webview_not_open_message(label));
  auto target = windows_.find(window);
  if (target == windows_.end()) return std::unexpected(window_not_open_message(window));
  if (auto source = windows_.find(view->second.window); source != windows_.end()) std::erase(source->second.views, label);
  target->second.views.push_back(label);
  view->second.window = window;
  return {};
}

void ShellModel::make_primary(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto view = views_.find(label);
  if (view == views_.end()) return;
  // `at` relies on a view's window being present, which holds because `drop_window` erases a
  // window's views along with it.
  auto& views = windows_.at(view->second.window).views;
  std::erase(views, label);
  // Making c primary turns a, b, c into c, a, b; the others keep their order.
  views.insert(views.begin(), label);
}

bool ShellModel::drop_view(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    auto view = views_.find(label);
    if (view == views_.end()) return false;
    if (auto window = windows_.find(view->second.window); window != windows_.end()) std::erase(window->second.views, label);
    views_.erase(view);
  }
  gate_.forget(label);
  return true;
}

// Used when a new page begins: besides recording the address, it makes the gate forget what it
// kept for the label, since that belonged to the page before.
void ShellModel::page_started(const std::string& label, const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    auto view = views_.find(label);
    if (view == views_.end()) return;
    view->second.url = url;
  }
  gate_.forget(label);
}

// The page itself stays and only its address changes, so the gate's state for the view is kept,
// unlike in `page_started`.
void ShellModel::page_moved(const std::string& label, const std::string& url) {
  std::lock_guard lock(mutex_);
  if (auto view = views_.find(label); view != views_.end()) view->second.url = url;
}

// Judged by the last recorded address, so the answer is only as current as the latest
// `page_started` or `page_moved`.
bool ShellModel::local_page(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto view = views_.find(label);
  return view != views_.end() && scheme_of_address(view->second.url, address_) == kAppScheme;
}

bool ShellModel::has_commands(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto view = views_.find(label);
  return view != views_.end() && view->second.commands;
}

// ---- schemes ----------------------------------------------------------------

void ShellModel::register_scheme(const std::string& scheme, SchemeHandler handler) {
  std::lock_guard lock(mutex_);
  // Registering a scheme again replaces its handler.
  schemes_[scheme] = std::move(handler);
}

std::vector<std::string> ShellModel::schemes() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [scheme, handler] : schemes_) names.push_back(scheme);
  return names;
}

// An empty result means that no handler is registered for the address's scheme.
std::string ShellModel::served_scheme_of(std::string_view url) const {
  auto scheme = scheme_of_address(url, address_);
  std::lock_guard lock(mutex_);
  return schemes_.contains(scheme) ? scheme : std::string();
}

// The responder is handed on to the handler, which may answer later and from another thread. An
// address whose scheme has no handler is answered here with a 404.
void ShellModel::handle_scheme(const std::string& label, SchemeRequest request, SchemeResponder respond) const {
  SchemeHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (auto found = schemes_.find(scheme_of_address(request.url, address_)); found != schemes_.end()) {
      handler = found->second;
    }
  }
  if (!handler) return respond(no_store_response(404, "text/plain; charset=utf-8", "Not found"));
  handler(label, std::move(request), std::move(respond));
}

// ---- commands and events ----------------------------------------------------

void ShellModel::set_command_handler(CommandAccessCheck check, CommandHandler handler) {
  gate_.install(std::move(check), std::move(handler));
}

void ShellModel::handle_command(const std::string& label, std::string name, Json arguments, CommandResponder respond) {
  CommandCall call;
  call.name = std::move(name);
  call.arguments = std::move(arguments);
  call.webview_label = label;
  // The window and the local-page flag come from the model's records, not from what the page sent.
  // Both calls take the lock themselves, so it must not be held here. A view that is not recorded
  // gives an empty window label and false.
  call.window_label = window_of(label).value_or("");
  call.local_page = local_page(label);
  gate_.handle(std::move(call), std::move(respond));
}

std::vector<std::string> ShellModel::listeners_of(const std::string& event) const { return gate_.listeners_of(event); }

bool ShellModel::listens(const std::string& label, const std::string& event) const { return gate_.listens(label, event); }

// ---- menu -------------------------------------------------------------------

void ShellModel::set_menu(std::vector<MenuItem> menu) {
  std::lock_guard lock(mutex_);
  menu_ = std::move(menu);
}

std::vector<MenuItem> ShellModel::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

void ShellModel::set_menu_handler(MenuHandler handler) {
  std::lock_guard lock(mutex_);
  menu_handler_ = std::move(handler);
}

void ShellModel::menu_chosen(const std::string& item_id) const {
  MenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the handler can set a new menu or handler while it runs. Without a handler
    // the choice is ignored.
    handler = menu_handler_;
  }
  if (handler) handler(item_id);
}

}  // namespace elvast::shell
