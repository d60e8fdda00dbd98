#pragma once
// The path of every command call from a page, shared by the shell engines:
// the permission check first, then the shell's own commands (event listening,
// window dragging and maximising), then the program's dispatcher. It also
// keeps which web view listens to which event.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "shell/window_shell.h"

namespace elvast::shell {

class CommandGate {
 public:
  // What the engine does for the shell's window commands.
  struct WindowActions {
    std::function<Status(const std::string& window_label)> start_dragging;
    std::function<Status(const std::string& window_label)> toggle_maximize;
  };

  void install(CommandAccessCheck check, CommandHandler handler);
  void set_window_actions(WindowActions actions);

  // Settles `respond` exactly once (now or later, from the dispatcher). Calls
  // from pages that are not the program's own are refused whatever the check
  // says; without an installed check every call is refused.
  void handle(CommandCall call, CommandResponder respond);

  bool listens(const std::string& webview_label, const std::string& event) const;
  std::vector<std::string> listeners_of(const std::string& event) const;
  // The page of that web view is gone (navigated, reloaded or closed).
  void forget(const std::string& webview_label);

 private:
  Result<Json> handle_listen(const CommandCall& call, bool listen);

  mutable std::mutex mutex_;
  CommandAccessCheck check_;
  CommandHandler handler_;
  WindowActions window_actions_;
  std::map<std::string, std::set<std::string>> listened_;  // web view -> events
};

}  // namespace elvast::shell
