#pragma once
// What opening windows and tab web views needs of the application state and
// of the parts that plug into the new web views. Start-up fills it from `App`;
// a hook that is absent is a part not built yet, and its step is skipped.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "shell/window_shell.h"

namespace elvast {

struct WindowEnvironment {
  shell::WindowShell* shell = nullptr;
  std::string title = "Elvast";  // the product name, or "Elvast" without one
  // Applied to every web view the program creates, when set.
  std::optional<std::filesystem::path> webview_data_directory;
  std::vector<std::string> webview_browser_arguments;
  bool beta = false;          // the application identifier ends in ".beta"
  bool browser_mode = false;  // the browser flag, fixed at start-up
  std::string website_address;  // the hosted site that the main-site tab shows
  // The number of the next `win-<n>` window; 2 at start-up, owned by `App`.
  std::atomic<std::uint64_t>* window_counter = nullptr;

  // The room left for tab web views in a window, below its chrome.
  std::function<shell::Result<shell::PhysicalRect>(const std::string& window)> tab_area;
  // The script that gives main-site pages the desktop shell's style.
  std::function<std::string()> desktop_shell_css;
  // Handlers attached to a new tab web view, given the tab's label.
  std::function<void(const std::string& tab, const shell::PageLoad& load)> report_tab_address;
  std::function<void(const std::string& tab, const std::string& title)> report_site_title;
  std::function<bool(const std::string& tab, const std::string& url)> open_external_address;
  std::function<void(const std::string& tab, const std::string& url)> on_hosted_navigation;
  // Serves the built-in applications' versioned files to the tab; records
  // its own failure, which never stops the tab from opening.
  std::function<shell::Status(const std::string& tab)> register_app_file_serving;
  // Gives a new tab web view the browser's shortcut keys, before it is made.
  std::function<void(const std::string& tab, shell::WebViewSettings& settings)> attach_tab_keys;
  // The program's window-event handler and the layout of a window's views.
  std::function<void(const std::string& window)> install_window_event_handler;
  std::function<void(const std::string& window)> lay_out_window;
  // Opens window `label` from window `from`, handing it the tab records.
  std::function<std::expected<void, std::string>(const std::string& from, const std::string& label,
                                                 std::vector<Json> records)>
      new_window_body;
};

}  // namespace elvast
