/*
 * Carries out the window actions a shell page asks for and creates further browser windows.
 * `run_desktop_window` works out which window is calling, refuses unknown actions and passes the
 * rest to a `WindowCommand` made for that one call. Tabs for a new window wait in the App's
 * `arrivals` from before the window exists until its page reports `adopted`. Closing takes two
 * calls: `close` only asks the page, and `closeConfirmed` then drops the window's records and
 * closes it, or quits the program.
 */
#include "browser/browser_windows.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include "app/main_window_events.h"
#include "app/saved_windows.h"
#include "browser/browser_state.h"
#include "browser/first_tab.h"
#include "commands/main_window.h"
#include "commands/tab_labels.h"
#include "core/try.h"
#include "popup/popup_windows.h"
#include "threads/named_thread.h"

namespace elvast::browser {
namespace {

// The gate for `WindowCommand::run`, whose last line treats whatever is left as `closeConfirmed`.
// A name added here without a branch of its own there would close the window.
constexpr std::array<std::string_view, 10> kWindowActions = {
    "list", "open", "state", "focus", "close", "minimize", "identity", "adopted", "toggleMaximize", "closeConfirmed",
};

// JSON has no form for infinity or NaN, so such a value is passed on as null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Position and size are divided by the scale factor before the offset and limits apply. At scale
// 2, a source at (200, 100) sized 3000 by 1000 gives x 140, y 90, width 1500 cut to 1280 and
// height 500 raised to 640. An unreadable scale counts as 1.
std::optional<Json> placement_beside(const shell::WindowShell& shell, const std::string& source) {
  if (!shell.has_window(source)) return std::nullopt;
  auto position = shell.outer_position(source);
  auto size = shell.inner_size(source);
  if (!position || !size) return std::nullopt;
  const double scale = shell.scale_factor(source).value_or(1.0);
  return Json{{"x", finite_or_null(position->x / scale + 40)},
              {"y", finite_or_null(position->y / scale + 40)},
              {"width", finite_or_null(std::clamp(size->width / scale, 900.0, 1280.0))},
              {"height", finite_or_null(std::max(size->height / scale, 640.0))}};
}

// The context of one call: `window` is the window of the calling page, which the actions work on,
// except that `focus` takes a target. It holds references, so work that outlives the call must not
// use it.
struct WindowCommand {
  AppHandle& handle;
  App& app;
  const WindowEnvironment& environment;
  std::string window;

  shell::WindowShell& shell() const { return handle.shell(); }

  CommandAnswer list() {
    std::vector<std::string> labels;
    for (auto& label : shell().window_labels()) {
      if (is_main_window_label(label)) labels.push_back(std::move(label));
    }
    // Sorted as text, so `main` comes before the `win-` labels and `win-10` before `win-2`.
    std::stable_sort(labels.begin(), labels.end());
    Json windows = Json::array();
    for (const auto& label : labels) {
      // The title comes from the saved session, not from the live page, so it is as recent as the
      // last save.
      windows.push_back({{"label", label}, {"title", saved_window_title(read_window_entry(app, label))}});
    }
    return Json{{"ok", true}, {"windows", windows}};
  }

  // The window appears on a thread of its own; the page has its label at once,
  // and a window that cannot be created simply does not appear.
  CommandAnswer open() {
    if (!app.local_workspace) return command_refusal("Only the Beta browser opens more windows.");
    // `fetch_add` returns the value before the increment: with the counter at 2 this window is
    // `win-2` and the next one `win-3`, even when two pages ask at once.
    std::string label = "win-" + std::to_string(app.next_window_number.fetch_add(1));
    AppHandle* h = &handle;
    // The thread can outlive this command object, so the environment, source and label are copied
    // and `this` is not captured. The handle goes in as a pointer and must outlive the thread.
    auto open_window = [h, environment = environment, source = window, label] {
      ignore_failure(new_browser_window(*h, environment, source, label, {}),
                     "a window that cannot be created simply does not appear");
    };
    ignore_failure(start_detached_thread(std::nullopt, open_window),
                   "without the thread the window simply does not appear");
    return Json{{"ok", true}, {"window", label}};
  }

  // A state that cannot be read counts as not maximised, so a toggle then tries to maximise.
  bool maximized() const { return shell().is_maximized(window).value_or(false); }

  CommandAnswer focus(const std::optional<std::string>& target) {
    if (!target || !is_main_window_label(*target)) return command_refusal("Which window?");
    if (!shell().has_window(*target)) return command_refusal("That window is not open.");
    ignore_failure(shell().focus_window(*target), "the window is open; focus is a courtesy");
    return command_ok();
  }

  // As the window's own close button: the shell page hears the close request
  // and, once it has looked for unsaved work, confirms.
  CommandAnswer close() {
    return command_answer_of(shell().emit(shell_webview_label(window), "browser-close-request", Json(nullptr)));
  }

  CommandAnswer toggle_maximize() {
    TRY(shell().set_window_maximized(window, !maximized()));
    // The state is read again after the change, so the page hears what the shell reports and not
    // what was asked for.
    return Json{{"ok", true}, {"maximized", maximized()}};
  }

  CommandAnswer close_confirmed() {
    const auto labels = shell().window_labels();
    const auto others = std::count_if(labels.begin(), labels.end(), [&](const std::string& label) {
      return is_main_window_label(label) && label != window;
    });
    // Quits when no other main window is left. Outside the local workspace, closing `main` quits
    // as well, whatever else is open.
    if (others == 0 || (window == "main" && !app.local_workspace)) {
      // The last window's saved tabs stay, so it comes back at the next start.
      start_quit_thread(handle);
      return command_ok();
    }
    // Other windows remain, so this one is closed for good: its saved entry goes too, or it would
    // come back at the next start.
    forget_saved_window_entry(app, window);
    app.browser.shown_views.with([&](auto& views) { views.erase(window); });
    app.browser.chrome_insets.with([&](auto& insets) { insets.erase(window); });
    app.browser.modal_windows.with([&](auto& windows) { windows.erase(window); });
    popup::forget_window(handle, window);
    return command_answer_of(shell().close_window(window));
  }

  CommandAnswer run(const std::string& action, const std::optional<std::string>& target) {
    if (action == "identity") {
      // `folderPicker`: whether the folder form may offer Browse.
      return Json{{"ok", true},
                  {"label", window},
                  {"main", window == "main"},
                  {"prefix", window_number(window).value_or(0)},
                  {"folderPicker", shell().can_choose_folder()}};
    }
    if (action == "list") return list();
    if (action == "open") return open();
    if (action == "state") return Json{{"ok", true}, {"maximized", maximized()}};
    if (action == "focus") return focus(target);
    if (action == "close") return close();
    if (action == "minimize") return command_answer_of(shell().minimize_window(window));
    // The page has taken its tabs, so the handed-over copy is dropped, and `first_tab_taken` is
    // told because events for the page may have been held back until now.
    if (action == "adopted") {
      app.browser.arrivals.with([&](auto& arrivals) { arrivals.erase(window); });
      first_tab_taken(app, shell(), window);
      return command_ok();
    }
    if (action == "toggleMaximize") return toggle_maximize();
    return close_confirmed();
  }
};

}  // namespace

std::string saved_window_title(const Json& entry) {
  if (!entry.is_object() || !entry.contains("session") || !entry["session"].is_object()) return "New tab";
  const Json& session = entry["session"];
  if (!session.contains("tabs") || !session["tabs"].is_array() || session["tabs"].empty()) return "New tab";
  const Json& tabs = session["tabs"];
  // A missing `activeId` becomes null, which the loop never matches, so the first tab stays
  // chosen.
  const Json active = session.value("activeId", Json());
  const Json* chosen = &tabs.front();
  for (const auto& tab : tabs) {
    if (tab.is_object() && tab.contains("id") && !active.is_null() && tab["id"] == active) {
      chosen = &tab;
      break;
    }
  }
  // Looks only at the chosen tab: if the active tab has no text title the answer is "New tab",
  // even when the first tab has one.
  if (chosen->is_object() && chosen->contains("title") && (*chosen)["title"].is_string()) {
    return (*chosen)["title"].get<std::string>();
  }
  return "New tab";
}

std::expected<void, std::string> new_browser_window(AppHandle& handle, const WindowEnvironment& environment,
                                                    const std::string& source, const std::string& label,
                                                    std::vector<Json> tabs) {
  const auto placement = placement_beside(handle.shell(), source);
  // Stored before the window is created, because its page may ask for its tabs as soon as it
  // loads.
  if (auto app = handle.app()) app->browser.arrivals.with([&](auto& arrivals) { arrivals[label] = std::move(tabs); });
  auto created = create_main_window(environment, label, placement);
  if (!created) return created;
  popup::prepare_popup_windows(handle, label);
  return {};
}

CommandAnswer run_desktop_window(AppHandle& handle, const WindowEnvironment& environment, const CommandContext& context,
                                 const DesktopWindowArgs& args) {
  auto app = handle.app();
  if (!app) return command_refusal("The window is not open.");
  // A caller whose label is not that of a shell page is treated as acting for `main`.
  std::string window = window_of_shell_label(context.webview_label).value_or("main");
  if (!handle.shell().has_window(window)) return command_refusal("The window is not open.");
  if (std::find(kWindowActions.begin(), kWindowActions.end(), args.action) == kWindowActions.end()) {
    return command_refusal("Unknown window action.");
  }
  WindowCommand command{handle, *app, environment, window};
  return command.run(args.action, args.target);
}

}  // namespace elvast::browser
