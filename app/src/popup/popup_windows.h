#pragma once
// Every main window may have one popup window, `popup-<window>`: an owned,
// transparent, undecorated window whose page shows the shell's menus and
// panels over the main window while the shell page keeps its focus and
// drafts. A popup is named by the nonce the shell chose for it, and a report
// of the popup page counts only while its nonce is the open one.
#include <optional>
#include <string>

#include "app/app.h"
#include "commands/command_bodies.h"

namespace elvast::popup {

std::string popup_label(const std::string& window);

// The popup window of a main window, created hidden when missing; while one
// is being made this waits for it, so a window never gets two.
shell::Status ensure_popup_window(AppHandle& handle, const std::string& window);
// Starts making it ahead of need on a thread of its own, so the window's
// shell page goes on meanwhile; a failure only means the first opening makes
// it. Quitting waits for a popup still being made.
void prepare_popup_windows(AppHandle& handle, const std::string& window);
// Closes the window's open popup, if any, and tells its shell page why.
void close_popup(AppHandle& handle, const std::string& window, const std::string& reason);
// The focus check, run shortly after the popup `nonce` lost the focus: it
// stays while its window has the focus again, or while this program is in
// front and the pointer is over the popup or over the main window above it
// (where its button sits), and closes with "blur" otherwise. A popup opened
// since, or one closed meanwhile, is left as it is.
void check_popup_focus(AppHandle& handle, const std::string& window, const std::string& nonce);
// Drops the window's popup records and destroys its popup window.
void forget_window(AppHandle& handle, const std::string& window);

// `chrome_popup`: opens or closes a popup for the calling shell page.
CommandAnswer open_popup(AppHandle& handle, const CommandContext& context, const ChromePopupArgs& args);
// `popup_event`: a report of the popup page.
CommandAnswer run_popup_event(AppHandle& handle, const CommandContext& context, const PopupEventArgs& args);

}  // namespace elvast::popup
