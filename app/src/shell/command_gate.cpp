/*
 * Passes each command call through a series of gates and settles its responder with the first
 * answer that applies. The check, handler and window actions are set by separate calls but read
 * together once per call, so a call under way keeps the set it started with. One mutex guards them
 * and the table of listened events, and no callback runs while it is held.
 */
#include "shell/command_gate.h"

#include <fmt/format.h>

namespace elvast::shell {

void CommandGate::install(CommandAccessCheck check, CommandHandler handler) {
  std::lock_guard lock(mutex_);
  check_ = std::move(check);
  handler_ = std::move(handler);
}

void CommandGate::set_window_actions(WindowActions actions) {
  std::lock_guard lock(mutex_);
  window_actions_ = std::move(actions);
}

void CommandGate::handle(CommandCall call, CommandResponder respond) {
  CommandAccessCheck check;
  CommandHandler handler;
  WindowActions actions;
  {
    // The copies are called after the lock is released, because a check or handler may come back
    // into this gate and the mutex is not recursive.
    std::lock_guard lock(mutex_);
    check = check_;
    handler = handler_;
    actions = window_actions_;
  }
  // A remote page never reaches a command, whatever its web view is called.
  if (!call.local_page || !check) return respond(std::unexpected(command_refused_message(call.name)));
  // The check also stands before the listen and window commands below, so a refused page changes
  // no listener and moves no window.
  if (auto allowed = check(call); !allowed) return respond(std::unexpected(allowed.error()));

  if (call.name == kListenCommand || call.name == kUnlistenCommand) {
    return respond(handle_listen(call, call.name == kListenCommand));
  }
  if (call.name == kStartDraggingCommand || call.name == kToggleMaximizeCommand) {
    auto& action = call.name == kStartDraggingCommand ? actions.start_dragging : actions.toggle_maximize;
    if (!action) return respond(Json(nullptr));
    auto done = action(call.window_label);
    if (!done) return respond(std::unexpected(done.error()));
    return respond(Json(nullptr));
  }
  // The call is moved into the handler, so the name is saved for the refusal. False from the
  // handler means it did not take the call and the gate must answer; after true, settling
  // `respond` is the handler's duty.
  std::string name = call.name;
  if (!handler || !handler(std::move(call), respond)) respond(std::unexpected(unknown_command_message(name)));
}

Result<Json> CommandGate::handle_listen(const CommandCall& call, bool listen) {
  auto event = call.arguments.is_object() ? call.arguments.find("event") : call.arguments.end();
  if (event == call.arguments.end() || !event->is_string()) {
    return std::unexpected(fmt::format("invalid args `event` for command `{}`: a text is expected", call.name));
  }
  std::lock_guard lock(mutex_);
  if (listen) {
    // Listening twice counts once: two listens to "saved" and one unlisten leave no listener.
    listened_[call.webview_label].insert(event->get<std::string>());
  } else if (auto found = listened_.find(call.webview_label); found != listened_.end()) {
    found->second.erase(event->get<std::string>());
  }
  return Json(nullptr);
}

bool CommandGate::listens(const std::string& webview_label, const std::string& event) const {
  std::lock_guard lock(mutex_);
  auto found = listened_.find(webview_label);
  return found != listened_.end() && found->second.contains(event);
}

std::vector<std::string> CommandGate::listeners_of(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, events] : listened_) {
    if (events.contains(event)) labels.push_back(label);
  }
  return labels;
}

void CommandGate::forget(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  listened_.erase(webview_label);
}

}  // namespace elvast::shell
