#pragma once
// Labels of the tab web views of the built-in applications: the kind's prefix,
// "tab-" and 1 to 9 decimal digits without a leading zero, nothing after them.
#include <string_view>

namespace elvast {

bool is_memory_tab_label(std::string_view label);
bool is_devices_tab_label(std::string_view label);
bool is_corvana_tab_label(std::string_view label);
// The main-site tabs of the browser windows: "elvast-tab-<n>".
bool is_main_site_tab_label(std::string_view label);

}  // namespace elvast
