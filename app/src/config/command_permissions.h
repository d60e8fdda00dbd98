#pragma once
// Which page may call which command. A whitelist fixed at build time: the shell
// web views may call every program command but `popup_event` and four
// framework commands; the popup pages only `popup_event`; every other page
// nothing. The shell layer checks each call here before any dispatcher sees it.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/label_pattern.h"

namespace elvast {

// One permission of the program's set: `allow-<command>` or `deny-<command>`.
struct Permission {
  std::string identifier;
  std::vector<std::string> allowed;  // commands it allows
  std::vector<std::string> denied;   // commands it denies
};

struct PermissionSet {
  std::string name;                     // "__app-acl__" for the program's own
  std::map<std::string, Permission> permissions;  // by identifier
};

enum class OriginKind { local, remote };

// One resolved grant of one command. Every grant of this program is for its
// own local pages, so no grant carries an address pattern for remote pages.
struct CommandGrant {
  OriginKind origin = OriginKind::local;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
};

struct CommandPermissions {
  std::vector<PermissionSet> sets;                                  // by name
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;  // by command
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;   // empty
};

// The program's permission set and the resolved grants, patterns compiled.
CommandPermissions build_command_permissions();

// Who is calling: the labels of the calling web view and of its window, and
// whether the page is the program's own content (local) or from the web.
struct CommandCaller {
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;
};

// The grants that let this caller use the command, or the shell's refusal
// sentence "Command <name> not allowed by ACL" with the name as the page sent it.
std::expected<std::vector<const CommandGrant*>, std::string> check_command_access(
    const CommandPermissions& permissions, std::string_view command, const CommandCaller& caller);

}  // namespace elvast
