#pragma once
// How status changes reach the pages: the event "app-update" to every web
// view and, in the beta edition, the text form handed to the main-site tab
// pages through their own hook.
#include <string>
#include <string_view>

#include "updates/update_manager.h"

namespace elvast {

namespace shell {
class WindowShell;
}

inline constexpr std::string_view kAppUpdateEvent = "app-update";

// Sends the copy to the pages; delivery failures are ignored.
void emit_update_status(shell::WindowShell& shell, std::string_view edition, const UpdateStatus& status);

// The listener that a windowed process gives its update manager.
UpdateStatusListener shell_update_listener(shell::WindowShell& shell, std::string edition);

}  // namespace elvast
