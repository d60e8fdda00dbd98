#pragma once
// The small commands through which a shell page keeps the native views in
// step with it (a modal open, the sign-out from the website) and reads or
// changes this computer's desktop identity and settings.
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/app.h"
#include "commands/command_bodies.h"
#include "commands/window_environment.h"

namespace elvast::browser {

CommandAnswer run_set_modal(AppHandle& handle, const CommandContext& context, const SetModalArgs& args);
CommandAnswer run_sign_out(AppHandle& handle, const WindowEnvironment& environment);
CommandAnswer run_desktop_profile(AppHandle& handle);
CommandAnswer run_desktop_settings(AppHandle& handle, const DesktopSettingsArgs& args);

// The work folder of a contribution that exists in this computer's Corvana
// store and on disk; none otherwise. Takes the store's own locks.
std::optional<std::filesystem::path> contribution_work_folder(AppHandle& handle, std::string_view contribution);

}  // namespace elvast::browser
