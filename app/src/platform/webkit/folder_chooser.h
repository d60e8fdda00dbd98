#pragma once
// The desktop window's folder picker: the toolkit's own file chooser, in
// folder mode, over the window that asked.
#include "shell/window_shell.h"

namespace elvast::webkit {

class WebKitShell;

shell::FolderChooser gtk_folder_chooser(WebKitShell& shell);

}  // namespace elvast::webkit
