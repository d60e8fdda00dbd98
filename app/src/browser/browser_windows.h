#pragma once
// The main windows of the browser: opening one more beside the window it
// came from, and the window command through which a shell page lists, opens,
// focuses, minimises, maximises and closes windows.
#include <string>
#include <vector>

#include "app/app.h"
#include "commands/command_bodies.h"
#include "commands/window_environment.h"

namespace elvast::browser {

// Records the tabs handed to window `label`, then creates it 40 pixels right
// of and below `source` with the source's size (width 900 to 1280, height at
// least 640); without a readable source it gets the default size.
std::expected<void, std::string> new_browser_window(AppHandle& handle, const WindowEnvironment& environment,
                                                    const std::string& source, const std::string& label,
                                                    std::vector<Json> tabs);

CommandAnswer run_desktop_window(AppHandle& handle, const WindowEnvironment& environment, const CommandContext& context,
                                 const DesktopWindowArgs& args);

// The title a window's saved session shows: its active tab's, else its first
// tab's, else "New tab".
std::string saved_window_title(const Json& entry);

}  // namespace elvast::browser
