#pragma once
// The one handler of every named command from the shell and popup pages. The
// shell has already checked the caller against the permission tables; the
// dispatcher matches the name, takes the arguments by key, runs the body (in
// place, or as a task for the commands that wait) and settles the page's
// promise exactly once.
#include <functional>
#include <memory>

#include "commands/command_bodies.h"
#include "config/command_permissions.h"
#include "shell/window_shell.h"

namespace elvast {

// Runs one task of the asynchronous commands; any number may run at once.
using TaskRunner = std::function<void(std::function<void()>)>;
// A runner that gives every task a thread of its own while it runs: one of
// the request threads waiting for work, or a new one (request_threads.h). It
// throws std::system_error when the system has no thread to give.
TaskRunner detached_task_runner();

class CommandDispatcher {
 public:
  CommandDispatcher(shell::WindowShell& shell, CommandBodies bodies, TaskRunner tasks);

  // `dispatch_command`: false, with the responder untouched, when the name is
  // not one of the 30 commands (compared byte for byte); otherwise true, and
  // the responder is settled once: before returning for an in-place command,
  // later from the task for the others.
  bool dispatch(shell::CommandCall call, shell::CommandResponder respond) const;

 private:
  struct State;
  std::shared_ptr<const State> state_;
};

// Installs the permission check of `permissions` and the dispatcher as the
// shell's command handler.
void install_command_handler(shell::WindowShell& shell, CommandPermissions permissions, CommandDispatcher dispatcher);

}  // namespace elvast
