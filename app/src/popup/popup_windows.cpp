#include "popup/popup_windows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "commands/main_window.h"
#include "commands/tab_labels.h"
#include "core/try.h"
#include "popup/popup_request.h"
#include "threads/named_thread.h"

namespace elvast::popup {
namespace {

using namespace std::chrono_literals;

constexpr auto kFocusSettle = 200ms;
constexpr auto kShowPatience = 5s;

void run_script(shell::WindowShell& shell, const std::string& label, const std::string& script) {
  shell.evaluate(label, script, [](shell::Result<std::string>) {}, 5s);
}

// Shows the request in the popup page and waits until the page has run it:
// a script the page could not run (the page threw, or its web process is
// gone) is the answer, so the shell is never told of a popup that shows nothing.
shell::Status show_popup_request(shell::WindowShell& shell, const std::string& popup, const Json& request) {
  if (!shell.has_webview(popup)) return std::unexpected(shell::webview_not_open_message(popup));
  auto shown = shell.evaluate_and_wait(popup, "window.__elvastPopup?.show(" + request.dump() + "); true", kShowPatience);
  if (!shown) return std::unexpected(shown.error());
  return {};
}

void emit_popup_event(AppHandle& handle, const std::string& window, const Json& payload) {
  ignore_failure(handle.shell().emit(shell_webview_label(window), "chrome-popup", payload),
                 "a shell page that is gone has no popup to follow");
}

void focus_shell_page(AppHandle& handle, const std::string& window) {
  const std::string page = shell_webview_label(window);
  if (handle.shell().has_webview(page)) ignore_failure(handle.shell().focus_webview(page), "focus is a courtesy");
}

// Hides the popup window and empties its page, keeping it loaded for the next.
void hide_popup(AppHandle& handle, const std::string& window) {
  auto& shell = handle.shell();
  const std::string popup = popup_label(window);
  if (!shell.has_window(popup)) return;
  ignore_failure(shell.hide_window(popup), "a popup window that is gone is hidden already");
  run_script(shell, popup, "window.__elvastPopup?.clear()");
}

std::optional<std::string> open_nonce(App& app, const std::string& window) {
  return app.browser.open_popups.with([&](const auto& popups) -> std::optional<std::string> {
    auto found = popups.find(window);
    if (found == popups.end()) return std::nullopt;
    return found->second;
  });
}

// Closes the window's open popup (only when it is `only`, when given) and
// tells the shell page why.
void close_open_popup(AppHandle& handle, const std::string& window, const std::string& reason,
                      const std::optional<std::string>& only) {
  auto app = handle.app();
  if (!app) return;
  if (!only) app->browser.pending_popups.with([&](auto& pending) { pending.erase(window); });
  auto nonce = app->browser.open_popups.with([&](auto& popups) -> std::optional<std::string> {
    auto found = popups.find(window);
    if (found == popups.end() || (only && found->second != *only)) return std::nullopt;
    std::string removed = found->second;
    popups.erase(found);
    return removed;
  });
  if (!nonce) return;
  app->browser.pending_popups.with([&](auto& pending) { pending.erase(window); });
  hide_popup(handle, window);
  emit_popup_event(handle, window, Json{{"type", "closed"}, {"nonce", *nonce}, {"reason", reason}});
  focus_shell_page(handle, window);
}

// Whether one of this program's windows has the keyboard focus, as the
// foreground window of the desktop would belong to this process.
bool program_in_front(const shell::WindowShell& shell) {
  const auto labels = shell.window_labels();
  return std::ranges::any_of(labels, [&](const std::string& label) { return shell.is_focused(label).value_or(false); });
}

// Whether the pointer is over the popup, or over its main window above the
// popup's top edge (the tab strip and the toolbar, where the popup's button
// sits). The main window's height plays no part.
bool cursor_in_popup(const shell::WindowShell& shell, const std::string& window) {
  const std::string popup = popup_label(window);
  auto cursor = shell.cursor_position();
  auto popup_at = shell.outer_position(popup);
  auto popup_size = shell.outer_size(popup);
  auto main_at = shell.outer_position(window);
  auto main_size = shell.outer_size(window);
  if (!cursor || !popup_at || !popup_size || !main_at || !main_size) return false;
  const auto within = [](std::int64_t value, std::int64_t from, std::int64_t length) {
    return from <= value && value < from + length;
  };
  const bool over_popup = within(cursor->x, popup_at->x, popup_size->width) && within(cursor->y, popup_at->y, popup_size->height);
  const bool above_popup = within(cursor->x, main_at->x, main_size->width) && main_at->y <= cursor->y && cursor->y < popup_at->y;
  return over_popup || above_popup;
}

// A focus lost to anything but the popup itself closes the popup shortly
// after, unless the focus came back in the meantime or the person pressed on
// the popup or the strip above it. A popup window hidden because its popup
// closed loses the focus too; that starts nothing.
void watch_popup_focus(AppHandle& handle, const std::string& window) {
  auto app = handle.app();
  if (!app) return;
  auto nonce = open_nonce(*app, window);
  if (!nonce) return;
  AppHandle* h = &handle;
  auto watch = [h, window, lost = *nonce] {
    std::this_thread::sleep_for(kFocusSettle);
    check_popup_focus(*h, window, lost);
  };
  ignore_failure(start_detached_thread(std::nullopt, watch),
                 "without the watch the popup stays until the page closes it");
}

shell::WindowSettings popup_window_settings(const std::string& window) {
  shell::WindowSettings settings;
  settings.title = "";
  settings.inner_size = shell::LogicalSize{64, 64};
  settings.resizable = false;
  settings.visible = false;
  settings.focused = false;
  settings.transparent = true;
  settings.decorations = false;
  settings.skip_taskbar = true;
  settings.shadow = false;
  settings.owner = window;
  settings.popup = true;
  return settings;
}

// The popup page may only show the program's own pages, at the origin this
// window engine serves them from.
std::function<bool(const std::string&)> own_pages_of(const shell::WindowShell& shell) {
  return [origin = shell.origin_of(shell::kAppScheme)](const std::string& url) {
    return url == origin || url.starts_with(origin + "/");
  };
}

std::uint32_t scaled_size(double value, double scale) {
  const double rounded = std::round(std::max(value, 1.0) * scale);
  return static_cast<std::uint32_t>(std::clamp(rounded, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
}

std::int32_t scaled_offset(double value, double scale) {
  const double rounded = std::round(value * scale);
  return static_cast<std::int32_t>(std::clamp(rounded, double(std::numeric_limits<std::int32_t>::min()),
                                               double(std::numeric_limits<std::int32_t>::max())));
}

CommandAnswer place_popup(AppHandle& handle, App& app, const std::string& window, const Json& event) {
  app.browser.pending_popups.with([&](auto& pending) { pending.erase(window); });
  auto& shell = handle.shell();
  const std::string popup = popup_label(window);
  if (!shell.has_window(window)) return command_refusal("The window is not open.");
  if (!shell.has_window(popup)) return command_refusal("The popup is not open.");
  const double scale = shell.scale_factor(window).value_or(1.0);
  const double left = TRY(request_number(event, "left"));
  const double top = TRY(request_number(event, "top"));
  const double width = TRY(request_number(event, "width"));
  const double height = TRY(request_number(event, "height"));
  // The page's left and top are offsets from the main window's inner corner:
  // the popup is placed relative to it, as display servers place popups.
  TRY(shell.place_popup(popup, window,
                        {{scaled_offset(left, scale), scaled_offset(top, scale)}, {scaled_size(width, scale), scaled_size(height, scale)}}));
  if (!shell.is_visible(popup).value_or(false)) TRY(shell.show_window(popup));
  ignore_failure(shell.focus_window(popup), "the popup shows; focus is a courtesy");
  ignore_failure(shell.focus_webview(popup), "the popup shows; focus is a courtesy");
  return command_ok();
}

Json text_or_empty(const Json& event, const char* key) {
  auto found = event.find(key);
  return found != event.end() && found->is_string() ? *found : Json("");
}

bool is_true(const Json& event, const char* key) {
  auto found = event.find(key);
  return found != event.end() && found->is_boolean() && found->get<bool>();
}

// Made only inside the window's single flight, so a popup window that exists
// has its page too.
shell::Status make_popup_window(AppHandle& handle, const std::string& window) {
  auto& shell = handle.shell();
  const std::string popup = popup_label(window);
  if (shell.has_window(popup)) return {};
  if (!shell.has_window(window)) return std::unexpected(std::string("The window is not open."));
  TRY(shell.create_window(popup, popup_window_settings(window)));
  shell::WebViewSettings page;
  page.url = shell.page_url("popup.html");
  page.bounds = {{0, 0}, shell.inner_size(popup).value_or(shell::PhysicalSize{64, 64})};
  page.commands = true;
  page.on_navigation = own_pages_of(shell);
  if (auto app = handle.app()) {
    page.data_directory = app->webview_data_folder;
    page.browser_arguments = app->browser_arguments;
  }
  if (auto built = shell.create_webview(popup, popup, std::move(page)); !built) {
    ignore_failure(shell.close_window(popup), "the failure to build the page is the one reported");
    return built;
  }
  AppHandle* h = &handle;
  shell.set_window_event_handler(popup, [h, window](shell::WindowEvent& event) {
    if (event.kind == shell::WindowEvent::Kind::focused && !event.focused) watch_popup_focus(*h, window);
    if (event.kind == shell::WindowEvent::Kind::resized) {
      ignore_failure(h->shell().set_webview_bounds(popup_label(window), {{0, 0}, event.size}),
                     "a popup closed meanwhile has nothing to lay out");
    }
  });
  return {};
}

}  // namespace

std::string popup_label(const std::string& window) { return "popup-" + window; }

shell::Status ensure_popup_window(AppHandle& handle, const std::string& window) {
  auto app = handle.app();
  if (!app) return std::unexpected(std::string("The window is not open."));
  return app->browser.popup_making.run(window, [&] { return make_popup_window(handle, window); });
}

void prepare_popup_windows(AppHandle& handle, const std::string& window) {
  auto app = handle.app();
  if (!app) return;
  AppHandle* h = &handle;
  ignore_failure(app->browser.popup_making.start(window, [h, window] { return make_popup_window(*h, window); }),
                 "the first opening creates the window when this could not");
}

void check_popup_focus(AppHandle& handle, const std::string& window, const std::string& nonce) {
  auto& shell = handle.shell();
  const std::string popup = popup_label(window);
  if (shell.is_focused(popup).value_or(false)) return;
  auto app = handle.app();
  if (!app) return;
  // Another popup opened meanwhile, or this one closed: its focus is its own.
  if (open_nonce(*app, window) != nonce) return;
  // Not placed yet (shown again with another panel): its placement gives it the focus.
  if (app->browser.pending_popups.with([&](const auto& pending) { return pending.contains(window); })) return;
  if (program_in_front(shell) && cursor_in_popup(shell, window)) {
    if (!shell.is_visible(popup).value_or(false)) return;
    ignore_failure(shell.focus_window(popup), "the popup stays open; focus is a courtesy");
    ignore_failure(shell.focus_webview(popup), "the popup stays open; focus is a courtesy");
    return;
  }
  close_open_popup(handle, window, "blur", nonce);
}

void close_popup(AppHandle& handle, const std::string& window, const std::string& reason) {
  close_open_popup(handle, window, reason, std::nullopt);
}

void forget_window(AppHandle& handle, const std::string& window) {
  if (auto app = handle.app()) {
    app->browser.pending_popups.with([&](auto& pending) { pending.erase(window); });
    app->browser.open_popups.with([&](auto& popups) { popups.erase(window); });
  }
  ignore_failure(handle.shell().close_window(popup_label(window)), "a popup window that is gone is closed already");
}

CommandAnswer open_popup(AppHandle& handle, const CommandContext& context, const ChromePopupArgs& args) {
  auto window = window_of_shell_label(context.webview_label);
  if (!window) return command_refusal("Only the browser's own page may ask this.");
  auto app = handle.app();
  if (!app) return command_refusal("The window is not open.");
  const Json& request = args.request;
  const Json action = request.is_object() ? request.value("action", Json()) : Json();
  if (action == "close") {
    auto open = open_nonce(*app, *window);
    const Json nonce = request.value("nonce", Json());
    if (!open || !nonce.is_string() || nonce != *open) return command_ok();
    app->browser.pending_popups.with([&](auto& pending) { pending.erase(*window); });
    app->browser.open_popups.with([&](auto& popups) { popups.erase(*window); });
    hide_popup(handle, *window);
    focus_shell_page(handle, *window);
    return command_ok();
  }
  if (action != "open") return command_refusal("Unknown popup action.");
  Json checked = TRY(checked_popup_request(request));
  TRY(ensure_popup_window(handle, *window));
  app->browser.open_popups.with([&](auto& popups) { popups[*window] = checked["nonce"].get<std::string>(); });
  app->browser.pending_popups.with([&](auto& pending) { pending[*window] = checked; });
  TRY(show_popup_request(handle.shell(), popup_label(*window), checked));
  return command_ok();
}

CommandAnswer run_popup_event(AppHandle& handle, const CommandContext& context, const PopupEventArgs& args) {
  const std::string& caller = context.webview_label;
  if (!caller.starts_with("popup-") || !is_main_window_label(std::string_view(caller).substr(6))) {
    return command_refusal("Only a popup page reports popup events.");
  }
  const std::string window = caller.substr(6);
  auto app = handle.app();
  if (!app) return command_refusal("Only a popup page reports popup events.");
  const Json& event = args.event;
  const Json type = event.is_object() ? event.value("type", Json()) : Json();
  if (type == "ready") {
    auto pending = app->browser.pending_popups.with([&](const auto& popups) -> std::optional<Json> {
      auto found = popups.find(window);
      if (found == popups.end()) return std::nullopt;
      return found->second;
    });
    // Handed over without waiting for the page: this report is answered on
    // the event loop, which is also where the page's answer to the show
    // would arrive, so waiting held the loop until the show's patience ran
    // out, and a popup asked for before its page had loaded appeared only
    // five seconds later. The shell was told of the popup when it asked.
    if (pending && handle.shell().has_window(caller)) {
      run_script(handle.shell(), caller, "window.__elvastPopup?.show(" + pending->dump() + ")");
    }
    return command_ok();
  }
  auto open = open_nonce(*app, window);
  const Json nonce = event.is_object() ? event.value("nonce", Json()) : Json();
  if (!open || !nonce.is_string() || nonce != *open) return Json{{"ok", false}, {"stale", true}};
  if (type == "act") {
    emit_popup_event(handle, window,
                     Json{{"type", "act"}, {"nonce", nonce}, {"act", text_or_empty(event, "act")},
                          {"value", event.value("value", Json())}});
    return command_ok();
  }
  if (type == "key") {
    emit_popup_event(handle, window,
                     Json{{"type", "key"}, {"nonce", nonce}, {"key", text_or_empty(event, "key")},
                          {"ctrl", is_true(event, "ctrl")}, {"shift", is_true(event, "shift")},
                          {"alt", is_true(event, "alt")}});
    return command_ok();
  }
  if (type == "dismiss") {
    const Json reason = event.value("reason", Json());
    close_popup(handle, window, reason.is_string() ? reason.get<std::string>() : "dismiss");
    return command_ok();
  }
  if (type == "size") return place_popup(handle, *app, window, event);
  return command_refusal("Unknown popup event.");
}

}  // namespace elvast::popup
