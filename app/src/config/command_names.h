#pragma once
// The 30 named commands that the shell and popup pages may call, in byte
// order. The permission tables and the dispatcher are both built from this list.
#include <array>
#include <string_view>

namespace elvast {

inline constexpr std::array<std::string_view, 30> kCommandNames = {
    "app_update_cancel", "app_update_check",  "app_update_install", "app_update_status", "browser_state",
    "browser_tab",       "chrome_popup",      "desktop_profile",    "desktop_project",   "desktop_settings",
    "desktop_shortcut",  "desktop_window",    "games_extension",    "games_play",        "games_status",
    "games_update",      "games_use_previous", "identity_check",    "marketplace_action", "marketplace_catalog",
    "popup_event",       "room_leave",        "room_stage",         "set_modal",         "show_tab",
    "sign_out",          "workspace_feed",    "workspace_index",    "workspace_search",  "workspace_work",
};

// The only command the popup pages may call; the shell pages may call the rest.
inline constexpr std::string_view kPopupCommand = "popup_event";

}  // namespace elvast
