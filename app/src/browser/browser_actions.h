#pragma once
// The body of `browser_tab`: what the shell page of a main window asks of its
// tabs (show, step, close, hand to another window, name or open a release,
// read back a tab's address, give the keyboard to the chrome, lay out).
#include "app/app.h"
#include "commands/command_bodies.h"
#include "commands/window_environment.h"

namespace elvast::browser {

CommandAnswer run_browser_action(AppHandle& handle, const WindowEnvironment& environment, const CommandContext& context,
                                 const BrowserTabArgs& args);

// Whether a text is a UUID in one of its usual forms: 32 hex digits, the
// hyphenated form, either in braces, or after "urn:uuid:"; any letter case.
bool is_uuid_any_form(std::string_view text);

}  // namespace elvast::browser
