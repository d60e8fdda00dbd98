/*
 * Opens the web view of a tab inside a window that already exists. The environment's hooks become
 * handlers bound to the tab's label, the bounds are worked out, and then the web view is created
 * with both. An error up to and including creation is returned as text; file serving is registered
 * after that, and its failure leaves the tab open.
 */
#include "commands/tab_webviews.h"

#include "commands/tab_labels.h"
#include "core/try.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace elvast {
namespace {

shell::WebViewSettings tab_settings(const WindowEnvironment& environment, const std::string& tab_label,
                                    const std::string& url) {
  shell::WebViewSettings settings;
  settings.url = url;
  settings.data_directory = environment.webview_data_directory;
  settings.browser_arguments = environment.webview_browser_arguments;
  if (environment.beta) {
    if (environment.desktop_shell_css) settings.init_scripts.push_back({environment.desktop_shell_css(), true});
    if (environment.report_tab_address) {
      // The handlers capture copies of the hook and the label, because they run long after this
      // function's reference parameters have ended.
      settings.on_page_load = [report = environment.report_tab_address, tab_label](const shell::PageLoad& load) {
        report(tab_label, load);
      };
    }
    // The classic tab "elvast" has no number and fails this check, so titles are reported for
    // "elvast-tab-<n>" alone.
    if (environment.report_site_title && is_main_site_tab_label(tab_label)) {
      settings.on_title_changed = [report = environment.report_site_title, tab_label](const std::string& title) {
        report(tab_label, title);
      };
    }
  }
  if (environment.open_external_address) {
    settings.on_navigation = [guard = environment.open_external_address, tab_label](const std::string& address) {
      return guard(tab_label, address);
    };
  }
  if (environment.on_hosted_navigation) {
    settings.on_new_window = [handle = environment.on_hosted_navigation, tab_label](const std::string& address) {
      handle(tab_label, address);
    };
  }
  return settings;
}

shell::Result<shell::PhysicalRect> tab_rect(const WindowEnvironment& environment, const std::string& window_label) {
  // Browser mode without a tab_area hook falls through to the classic placement.
  if (environment.browser_mode && environment.tab_area) return environment.tab_area(window_label);
  auto size = environment.shell->inner_size(window_label);
  if (!size) return std::unexpected(size.error());
  return classic_tab_rect(*size, environment.shell->scale_factor(window_label).value_or(1.0));
}

}  // namespace

shell::PhysicalRect classic_tab_rect(shell::PhysicalSize inner_size, double scale_factor) {
  double strip = std::round(scale_factor * kClassicTopStrip);
  if (std::isnan(strip)) strip = kClassicTopStrip;  // a scale that cannot be read counts as 1
  // Converting a double outside the range of uint32 is undefined, so the clamp comes before the
  // cast: a scale of -2 gives -88 and then 0. NaN has to be replaced before this, as a clamp does
  // not remove it.
  strip = std::clamp(strip, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  // Capping at the height keeps the subtraction below from wrapping: a window 30 high at scale 1
  // gets top 30 and a tab of height 0.
  auto top = std::min(static_cast<std::uint32_t>(strip), inner_size.height);
  return {{0, static_cast<std::int32_t>(std::min<std::uint32_t>(top, std::numeric_limits<std::int32_t>::max()))},
          {inner_size.width, inner_size.height - top}};
}

std::expected<void, std::string> open_tab_webview(const WindowEnvironment& environment, const std::string& window_label,
                                                  const std::string& tab_label, const std::string& url) {
  shell::WindowShell& shell = *environment.shell;
  // Tested before the window, so a tab that is already open succeeds whatever window or address is
  // passed, and keeps its page.
  if (shell.has_webview(tab_label)) return {};
  if (!shell.has_window(window_label)) return std::unexpected(std::string("The window is not open."));
  auto settings = tab_settings(environment, tab_label, url);
  // The hook edits the settings in place, so it has to run before they are moved into
  // create_webview.
  if (environment.browser_mode && environment.attach_tab_keys) environment.attach_tab_keys(tab_label, settings);
  auto bounds = tab_rect(environment, window_label);
  if (!bounds) return std::unexpected(bounds.error());
  settings.bounds = *bounds;
  if (auto created = shell.create_webview(window_label, tab_label, std::move(settings)); !created) {
    return std::unexpected(created.error());
  }
  if (environment.beta && environment.register_app_file_serving) {
    ignore_failure(environment.register_app_file_serving(tab_label),
                   "the file serving records its own failure; the tab stays open without it");
  }
  return {};
}

}  // namespace elvast
