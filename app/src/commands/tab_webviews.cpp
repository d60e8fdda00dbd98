#include "commands/tab_webviews.h"

#include "commands/tab_labels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace elvast {
namespace {

shell::WebViewSettings tab_settings(const WindowServices& services, const std::string& tab_label,
                                    const std::string& url) {
  shell::WebViewSettings settings;
  settings.url = url;
  settings.data_directory = services.webview_data_directory;
  settings.browser_arguments = services.webview_browser_arguments;
  if (services.beta) {
    if (services.desktop_shell_css) settings.init_scripts.push_back({services.desktop_shell_css(), true});
    if (services.report_tab_address) {
      settings.on_page_load = [report = services.report_tab_address, tab_label](const shell::PageLoad& load) {
        report(tab_label, load);
      };
    }
    if (services.report_site_title && is_main_site_tab_label(tab_label)) {
      settings.on_title_changed = [report = services.report_site_title, tab_label](const std::string& title) {
        report(tab_label, title);
      };
    }
  }
  if (services.open_external_address) {
    settings.on_navigation = [guard = services.open_external_address, tab_label](const std::string& address) {
      return guard(tab_label, address);
    };
  }
  if (services.on_hosted_navigation) {
    settings.on_new_window = [handle = services.on_hosted_navigation, tab_label](const std::string& address) {
      handle(tab_label, address);
    };
  }
  return settings;
}

shell::Result<shell::PhysicalRect> tab_rect(const WindowServices& services, const std::string& window_label) {
  if (services.browser_mode && services.tab_area) return services.tab_area(window_label);
  auto size = services.shell->inner_size(window_label);
  if (!size) return std::unexpected(size.error());
  return classic_tab_rect(*size, services.shell->scale_factor(window_label).value_or(1.0));
}

}  // namespace

shell::PhysicalRect classic_tab_rect(shell::PhysicalSize inner_size, double scale_factor) {
  double strip = std::round(scale_factor * kClassicTopStrip);
  strip = std::clamp(strip, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  auto top = std::min(static_cast<std::uint32_t>(strip), inner_size.height);
  return {{0, static_cast<std::int32_t>(std::min<std::uint32_t>(top, std::numeric_limits<std::int32_t>::max()))},
          {inner_size.width, inner_size.height - top}};
}

std::expected<void, std::string> open_tab_webview(const WindowServices& services, const std::string& window_label,
                                                  const std::string& tab_label, const std::string& url) {
  shell::WindowShell& shell = *services.shell;
  if (shell.has_webview(tab_label)) return {};
  if (!shell.has_window(window_label)) return std::unexpected(std::string("The window is not open."));
  auto settings = tab_settings(services, tab_label, url);
  auto bounds = tab_rect(services, window_label);
  if (!bounds) return std::unexpected(bounds.error());
  settings.bounds = *bounds;
  if (auto created = shell.create_webview(window_label, tab_label, std::move(settings)); !created) {
    return std::unexpected(created.error());
  }
  // The file serving records its own failure; the tab stays open without it.
  if (services.beta && services.register_app_file_serving) (void)services.register_app_file_serving(tab_label);
  if (services.browser_mode && services.install_tab_key_handler) services.install_tab_key_handler(tab_label);
  return {};
}

}  // namespace elvast
