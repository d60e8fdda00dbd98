#pragma once
// The bodies of the 30 named commands, as the dispatcher calls them: each gets
// the calling context and its arguments already taken out by key. A body is
// plugged in by the subsystem that owns it; a body that is not plugged in
// answers that the command is not available yet.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_arguments.h"
#include "core/json.h"
#include "core/result.h"
#include "shell/window_shell.h"

namespace elvast {

// A command's answer: a JSON value (`null` for nothing), or one sentence for
// the person with which the page's promise rejects. An answer whose keys have
// a declared order is built as an OrderedJson and reaches the page in that
// order; one built as a Json value comes with its keys in ascending order.
using CommandAnswer = Result<OrderedJson, std::string>;

// The answer of a command that did what it was asked.
inline Json command_ok() { return Json{{"ok", true}}; }

// A command's refusal, in the sentence the person reads.
inline CommandAnswer command_refusal(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

// `answer` when the shell did what was asked, else the shell's sentence.
inline CommandAnswer command_answer_of(const shell::Status& status, Json answer = command_ok()) {
  if (!status) return std::unexpected(status.error());
  return answer;
}

// What every body may use besides its arguments: the window shell and the web
// view whose page made the call (with the window that holds it).
struct CommandContext {
  shell::WindowShell& shell;
  std::string webview_label;
  std::string window_label;
};

struct AppUpdateInstallArgs { std::optional<std::string> version; };
struct BrowserStateArgs { std::string action; std::optional<Json> value; };
struct BrowserTabArgs {
  std::string action;
  std::optional<std::string> tab;
  std::optional<std::string> url;
  std::optional<bool> navigate;
  std::optional<double> top;
  std::optional<double> left;
  std::optional<bool> games;
  std::optional<Json> request;
  std::optional<std::string> project;
  std::optional<std::string> release;
  std::optional<std::string> to_window;
  std::optional<Json> record;
  std::optional<Json> group;
};
struct ChromePopupArgs { Json request; };
struct DesktopProjectArgs {
  std::string action;
  std::optional<std::string> path;
  std::optional<std::string> text;
  std::optional<std::string> base_hash;
  std::optional<bool> force;
};
struct DesktopSettingsArgs {
  std::string action;
  std::optional<bool> games_enabled;
  std::optional<std::string> shade;
};
struct DesktopShortcutArgs { std::string target; };
struct DesktopWindowArgs { std::string action; std::optional<std::string> target; };
struct GamesExtensionArgs { std::string action; };
struct IdentityCheckArgs { std::optional<std::string> tab; std::optional<bool> link; };
struct MarketplaceActionArgs { std::string id; MarketplaceAction action; };
struct PopupEventArgs { Json event; };
struct RoomStageArgs { double x; double y; double width; double height; bool visible; };
struct SetModalArgs { bool open; };
struct ShowTabArgs { std::string tab; };
struct WorkspaceFeedArgs { std::string action; std::optional<std::string> id; };
struct WorkspaceIndexArgs {
  std::string action;
  std::optional<std::string> parent_id;
  std::optional<std::string> agent_id;
  std::optional<std::string> title;
};
struct WorkspaceSearchArgs { std::string q; };
struct WorkspaceWorkArgs { std::optional<std::string> tab; };

template <typename... Args>
using CommandBody = std::function<CommandAnswer(const CommandContext&, const Args&...)>;

struct CommandBodies {
  CommandBody<> app_update_cancel;
  CommandBody<> app_update_check;
  CommandBody<AppUpdateInstallArgs> app_update_install;
  CommandBody<> app_update_status;
  CommandBody<BrowserStateArgs> browser_state;
  CommandBody<BrowserTabArgs> browser_tab;
  CommandBody<ChromePopupArgs> chrome_popup;
  CommandBody<> desktop_profile;
  CommandBody<DesktopProjectArgs> desktop_project;
  CommandBody<DesktopSettingsArgs> desktop_settings;
  CommandBody<DesktopShortcutArgs> desktop_shortcut;
  CommandBody<DesktopWindowArgs> desktop_window;
  CommandBody<GamesExtensionArgs> games_extension;
  CommandBody<> games_play;
  CommandBody<> games_status;
  CommandBody<> games_update;
  CommandBody<> games_use_previous;
  CommandBody<IdentityCheckArgs> identity_check;
  CommandBody<MarketplaceActionArgs> marketplace_action;
  CommandBody<> marketplace_catalog;
  CommandBody<PopupEventArgs> popup_event;
  CommandBody<> room_leave;
  CommandBody<RoomStageArgs> room_stage;
  CommandBody<SetModalArgs> set_modal;
  CommandBody<ShowTabArgs> show_tab;
  CommandBody<> sign_out;
  CommandBody<WorkspaceFeedArgs> workspace_feed;
  CommandBody<WorkspaceIndexArgs> workspace_index;
  CommandBody<WorkspaceSearchArgs> workspace_search;
  CommandBody<WorkspaceWorkArgs> workspace_work;
};

// The answer of a command whose body is not plugged in.
std::string command_unavailable_message(std::string_view command);

}  // namespace elvast
