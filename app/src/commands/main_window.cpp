/*
 * Opens the application's windows through the shell and works out where they go. Saved bounds are
 * checked by saved_window_placement, moved onto a present screen by fit_to_screens, and turned by
 * window_settings into what create_main_window hands to the shell. The window has to exist before
 * its web views, because the shell page takes its bounds from the window's real inner size.
 * open_new_window only picks the next label and leaves the opening itself to the body that the
 * environment supplies. Failures travel back as strings in std::expected.
 */
#include "commands/main_window.h"

#include <algorithm>

#include <fmt/format.h>

#include "commands/command_bodies.h"
#include "commands/tab_webviews.h"

namespace elvast {
namespace {

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kMainSiteTab = "elvast";
constexpr std::string_view kBrowserChromeScript = "window.__elvastBrowserChrome = true;";

// A missing key and a value of another type, such as the string "640", both give none; an integer
// is converted to double.
std::optional<double> number_at(const Json& bounds, const char* key) {
  auto it = bounds.find(key);
  if (it == bounds.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

shell::WindowSettings window_settings(const WindowEnvironment& environment, const std::optional<Json>& saved_bounds) {
  shell::WindowSettings settings;
  settings.title = environment.title.empty() ? "Elvast" : environment.title;
  settings.min_inner_size = kSmallestWindowSize;
  if (auto placement = saved_window_placement(saved_bounds)) {
    const auto fitted = fit_to_screens(*placement, environment.shell->screen_work_areas());
    settings.inner_size = fitted.size;
    settings.position = fitted.position;
  } else {
    settings.inner_size = kDefaultWindowSize;
  }
  // Read apart from the placement, so bounds whose numbers were rejected can still open the window
  // maximised. Only a JSON true counts, and contains comes first because a const object must not
  // be indexed with an absent key.
  settings.maximized = saved_bounds && saved_bounds->is_object() && saved_bounds->contains("maximized") &&
                       (*saved_bounds)["maximized"] == true;
  // The browser draws its own title bar and window controls.
  if (environment.browser_mode) settings.decorations = false;
  return settings;
}

shell::WebViewSettings shell_page_settings(const WindowEnvironment& environment, shell::PhysicalSize inner_size) {
  shell::WebViewSettings settings;
  settings.url = environment.shell->page_url("index.html");
  settings.bounds = {{0, 0}, inner_size};
  settings.data_directory = environment.webview_data_directory;
  settings.browser_arguments = environment.webview_browser_arguments;
  settings.commands = true;
  // A browser window's page dresses as the browser before its first paint
  // instead of after it has asked the program which window it is in: the
  // window then comes on the screen laid out once, as it stays.
  if (environment.browser_mode) settings.init_scripts.push_back({std::string(kBrowserChromeScript), true});
  // The shell page may only ever show the application's own pages.
  settings.on_navigation = [origin = environment.shell->origin_of(shell::kAppScheme)](const std::string& url) {
    return url == origin || url.starts_with(origin + "/");
  };
  return settings;
}

}  // namespace

std::string shell_webview_label(const std::string& window_label) {
  return window_label == kMainWindow ? std::string("shell") : "shell-" + window_label;
}

std::optional<WindowPlacement> saved_window_placement(const std::optional<Json>& saved_bounds) {
  if (!saved_bounds || !saved_bounds->is_object()) return std::nullopt;
  auto x = number_at(*saved_bounds, "x");
  auto y = number_at(*saved_bounds, "y");
  auto width = number_at(*saved_bounds, "width");
  auto height = number_at(*saved_bounds, "height");
  // One missing number discards the other three as well, so a saved size is never used without its
  // position.
  if (!x || !y || !width || !height) return std::nullopt;
  bool size_fits = *width >= 640 && *width <= 10000 && *height >= 480 && *height <= 10000;
  bool position_fits = *x > -20000 && *x < 20000 && *y > -20000 && *y < 20000;
  if (!size_fits || !position_fits) return std::nullopt;
  return WindowPlacement{{*width, *height}, {*x, *y}};
}

// Picks a screen by shared area, shrinks the window to it, then shifts it inside. With one work
// area of 1920x1040 at (0, 0), a 1280x860 window saved at (1500, 300) keeps its size; x is clamped
// to 0..640 and y to 0..180, so it lands at (640, 180).
WindowPlacement fit_to_screens(WindowPlacement placement, const std::vector<shell::LogicalRect>& screens) {
  if (screens.empty()) return placement;
  const auto overlap = [&](const shell::LogicalRect& screen) {
    const double left = std::max(placement.position.x, screen.position.x);
    const double right = std::min(placement.position.x + placement.size.width, screen.position.x + screen.size.width);
    const double top = std::max(placement.position.y, screen.position.y);
    const double bottom = std::min(placement.position.y + placement.size.height, screen.position.y + screen.size.height);
    // Both differences are cut off at zero; otherwise a window apart from the screen in both
    // directions would multiply two negatives into a positive area.
    return std::max(0.0, right - left) * std::max(0.0, bottom - top);
  };
  const auto* chosen = &screens.front();
  double most = 0;
  for (const auto& screen : screens) {
    // The strict comparison keeps the earlier screen on a tie, and keeps the first one when no
    // overlap is above zero.
    if (const double shared = overlap(screen); shared > most) {
      most = shared;
      chosen = &screen;
    }
  }
  const auto& area = *chosen;
  // The size has to shrink before the position is clamped: std::clamp needs its upper limit not
  // below its lower one, which holds only once the window is no larger than the area.
  placement.size.width = std::min(placement.size.width, area.size.width);
  placement.size.height = std::min(placement.size.height, area.size.height);
  placement.position.x = std::clamp(placement.position.x, area.position.x,
                                    area.position.x + area.size.width - placement.size.width);
  placement.position.y = std::clamp(placement.position.y, area.position.y,
                                    area.position.y + area.size.height - placement.size.height);
  return placement;
}

std::expected<void, std::string> create_main_window(const WindowEnvironment& environment, const std::string& window_label,
                                                    const std::optional<Json>& saved_bounds) {
  shell::WindowShell& shell = *environment.shell;
  if (auto built = shell.create_window(window_label, window_settings(environment, saved_bounds)); !built) {
    return std::unexpected(built.error());
  }
  // Asked of the window rather than taken from the settings: the settings hold a logical size and
  // may ask for a maximised window, while the web view needs physical pixels.
  auto inner_size = shell.inner_size(window_label);
  if (!inner_size) return std::unexpected(inner_size.error());
  auto shell_page = shell.create_webview(window_label, shell_webview_label(window_label),
                                         shell_page_settings(environment, *inner_size));
  if (!shell_page) return std::unexpected(shell_page.error());
  if (!environment.browser_mode) {
    auto tab = open_tab_webview(environment, std::string(kMainWindow), std::string(kMainSiteTab), environment.website_address);
    if (!tab) return std::unexpected(tab.error());
  }
  // Both callbacks are optional. They run last, when the web views they may deal with exist, and
  // are not reached after an earlier failure.
  if (environment.install_window_event_handler) environment.install_window_event_handler(window_label);
  if (environment.lay_out_window) environment.lay_out_window(window_label);
  return {};
}

std::expected<std::string, std::string> open_new_window(const WindowEnvironment& environment, const std::string& from_label,
                                                        std::vector<Json> records) {
  if (!environment.browser_mode) return std::unexpected(std::string("Only the Beta browser opens more windows."));
  if (!environment.new_window_body || !environment.window_counter) {
    return std::unexpected(command_unavailable_message("new windows"));
  }
  // fetch_add returns the value before the increment: a counter at 2 gives "win-2" and moves on to
  // 3. The number is used up even when the opening below fails, so labels can have gaps but do not
  // repeat.
  std::string label = fmt::format("win-{}", environment.window_counter->fetch_add(1));
  auto opened = environment.new_window_body(from_label, label, std::move(records));
  if (!opened) return std::unexpected(opened.error());
  return label;
}

}  // namespace elvast
