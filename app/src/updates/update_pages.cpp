#include "updates/update_pages.h"

#include "commands/tab_labels.h"
#include "core/json.h"
#include "shell/window_shell.h"

namespace elvast {
namespace {

// The page script is fire-and-forget; this only bounds how long the shell
// keeps its callback.
constexpr std::chrono::milliseconds kTabScriptLimit{10'000};

// The page defines the hook when it wants the status; without it the
// optional calls make the script do nothing.
void hand_to_main_site_tabs(shell::WindowShell& shell, const UpdateStatus& status) {
  const std::string script = "window.__elvastBeta?.update?.(" + update_status_text(status) + ")";
  for (const auto& label : shell.webview_labels()) {
    if (!is_main_site_tab_label(label)) continue;
    shell.evaluate(label, script, [](shell::Result<std::string>) {}, kTabScriptLimit);
  }
}

}  // namespace

void emit_update_status(shell::WindowShell& shell, std::string_view edition, const UpdateStatus& status) {
  shell.emit_to_all(std::string(kAppUpdateEvent), update_status_json(status));
  if (edition == "beta") hand_to_main_site_tabs(shell, status);
}

UpdateStatusListener shell_update_listener(shell::WindowShell& shell, std::string edition) {
  return [&shell, edition = std::move(edition)](const UpdateStatus& status) {
    emit_update_status(shell, edition, status);
  };
}

}  // namespace elvast
