/*
 * Carries out `desktop_window` for the shell page that calls it. The caller's label is turned into
 * its window, which must still be open; the action is then checked against the known names and
 * passed to the helper for it. Known actions without a helper get a different error from unknown
 * ones, so a page can tell a missing feature from a misspelling.
 */
#include "commands/window_commands.h"

#include <array>
#include <thread>

#include "commands/main_window.h"
#include "commands/tab_labels.h"

namespace elvast {
namespace {

constexpr std::array<std::string_view, 10> kWindowActions = {
    "list", "open", "state", "focus", "close", "minimize", "identity", "adopted", "toggleMaximize", "closeConfirmed",
};

Json ok() { return Json{{"ok", true}}; }

CommandAnswer identity(const std::string& window) {
  // The main window has no number and answers prefix 0, which no "win-<n>" label can have;
  // "win-12" answers 12.
  return Json{{"ok", true}, {"label", window}, {"main", window == "main"}, {"prefix", window_number(window).value_or(0)}};
}

CommandAnswer focus(const CommandContext& context, const std::optional<std::string>& target) {
  // A missing or malformed target, such as "popup-main", gets this error; a well-formed label of a
  // closed window gets the next one.
  if (!target || (*target != "main" && !window_number(*target))) return std::unexpected(std::string("Which window?"));
  if (!context.shell.has_window(*target)) return std::unexpected(std::string("That window is not open."));
  (void)context.shell.focus_window(*target);
  return ok();
}

// The window appears on a thread of its own; the page has its label at once,
// and a window that cannot be created simply does not appear.
CommandAnswer open(const WindowEnvironment& environment, const std::string& window) {
  if (!environment.browser_mode) return std::unexpected(std::string("Only the Beta browser opens more windows."));
  if (!environment.new_window_body || !environment.window_counter) {
    return std::unexpected(command_unavailable_message("desktop_window open"));
  }
  // fetch_add returns the old value and advances it in one atomic step, so simultaneous calls get
  // different numbers. The number is used up even when the window then fails to open.
  std::string label = "win-" + std::to_string(environment.window_counter->fetch_add(1));
  // The detached thread can outlive this call, so it holds copies of the hook and both labels.
  std::thread([body = environment.new_window_body, window, label] { (void)body(window, label, {}); }).detach();
  return Json{{"ok", true}, {"window", label}};
}

// As the window's own close button: the shell page hears the close request
// and, once it has looked for unsaved work, confirms.
CommandAnswer close(const CommandContext& context, const std::string& window) {
  // Success means that the request was sent, not that the window has closed.
  auto sent = context.shell.emit(shell_webview_label(window), "browser-close-request", Json(nullptr));
  if (!sent) return std::unexpected(sent.error());
  return ok();
}

}  // namespace

CommandAnswer run_desktop_window(const WindowEnvironment& environment, const CommandContext& context,
                                 const DesktopWindowArgs& args) {
  // The window follows from the caller's label, not from an argument: "shell-win-12" acts on
  // "win-12". A label that is not a shell page's counts as "main".
  std::string window = window_of_shell_label(context.webview_label).value_or("main");
  if (!context.shell.has_window(window)) return std::unexpected(std::string("The window is not open."));
  const auto& action = args.action;
  if (std::find(kWindowActions.begin(), kWindowActions.end(), action) == kWindowActions.end()) {
    return std::unexpected(std::string("Unknown window action."));
  }
  if (action == "identity") return identity(window);
  if (action == "focus") return focus(context, args.target);
  if (action == "open") return open(environment, window);
  if (action == "close") return close(context, window);
  return std::unexpected(command_unavailable_message("desktop_window " + action));
}

void plug_window_commands(CommandBodies& bodies, WindowEnvironment environment) {
  // The closure keeps its own environment, so later changes to the caller's copy have no effect
  // here. The window counter inside is a plain pointer and must outlive the command bodies.
  bodies.desktop_window = [environment = std::move(environment)](const CommandContext& context,
                                                                  const DesktopWindowArgs& args) {
    return run_desktop_window(environment, context, args);
  };
}

}  // namespace elvast
