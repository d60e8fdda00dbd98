#pragma once
// Labels of the tab web views of the built-in applications: the kind's prefix,
// "tab-" and 1 to 9 decimal digits without a leading zero, nothing after them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace elvast {

bool is_memory_tab_label(std::string_view label);
bool is_devices_tab_label(std::string_view label);
bool is_corvana_tab_label(std::string_view label);
// The main-site tabs of the browser windows: "elvast-tab-<n>".
bool is_main_site_tab_label(std::string_view label);
// A Memory, Devices or Corvana tab.
bool is_local_app_tab_label(std::string_view label);
// The id the shell page gives a tab: "tab-" and 1 to 9 digits, the first not 0.
bool is_tab_id(std::string_view text);
// Every tab web view: "elvast", main-site tabs, anything that starts with
// "site-", and the local application tabs.
bool is_tab_label(std::string_view label);
// "tab-<n>" of "elvast-tab-<n>", none for any other label.
std::optional<std::string> hosted_tab_id(std::string_view label);
// "main", or "win-" and 1 to 6 digits without a leading zero.
bool is_main_window_label(std::string_view label);

// The window whose shell page a web view shows: "shell" and "shell-main" give
// "main", "shell-win-<n>" gives "win-<n>" (n: 1 to 6 digits, no leading zero),
// anything else none.
std::optional<std::string> window_of_shell_label(std::string_view label);
// The number of a window "win-<n>", or none for any other label.
std::optional<std::uint64_t> window_number(std::string_view label);

}  // namespace elvast
