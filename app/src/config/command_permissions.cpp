/*
 * Builds the table of command grants and decides single calls against it. Building gives each
 * listed command a pair of named permissions and one grant, for either the popup pages or the
 * shell, then adds shell grants for the framework commands. Checking looks at denials first, then
 * at grants, and refuses whatever no grant covers. The decision reads only the two maps by
 * command, not the named permission sets.
 */
#include "config/command_permissions.h"

#include <algorithm>

#include "config/command_names.h"
#include "shell/window_shell.h"

namespace elvast {
namespace {

constexpr std::string_view kAppSetName = "__app-acl__";

std::string permission_suffix(std::string_view command) {
  std::string suffix(command);
  std::replace(suffix.begin(), suffix.end(), '_', '-');
  return suffix;
}

PermissionSet app_permission_set() {
  PermissionSet set{std::string(kAppSetName), {}};
  for (auto command : kCommandNames) {
    std::string suffix = permission_suffix(command);
    Permission allow{"allow-" + suffix, {std::string(command)}, {}};
    Permission deny{"deny-" + suffix, {}, {std::string(command)}};
    // The pair's key is built before its value, so the identifier is copied before the move
    // empties it.
    set.permissions.emplace(allow.identifier, std::move(allow));
    set.permissions.emplace(deny.identifier, std::move(deny));
  }
  return set;
}

CommandGrant shell_grant() {
  CommandGrant grant;
  // The star pattern needs the hyphen, so plain "shell" has its own entry. No window pattern is
  // given, because one matching "main" would also admit the tab views inside that window.
  grant.webview_patterns = {LabelPattern("shell"), LabelPattern("shell-*")};
  return grant;
}

CommandGrant popup_grant() {
  CommandGrant grant;
  grant.window_patterns = {LabelPattern("popup-*")};
  grant.webview_patterns = {LabelPattern("popup-*")};
  return grant;
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const LabelPattern& p) { return p.matches(label); });
}

bool origin_agrees(const CommandGrant& grant, const CommandCaller& caller) {
  return grant.origin == (caller.local ? OriginKind::local : OriginKind::remote);
}

// The origin must agree, but then either label is enough.
bool grant_applies(const CommandGrant& grant, const CommandCaller& caller) {
  return origin_agrees(grant, caller) && (any_matches(grant.webview_patterns, caller.webview_label) ||
                                          any_matches(grant.window_patterns, caller.window_label));
}

}  // namespace

CommandPermissions build_command_permissions() {
  CommandPermissions permissions;
  permissions.sets.push_back(app_permission_set());
  for (auto command : kCommandNames) {
    auto grant = command == kPopupCommand ? popup_grant() : shell_grant();
    permissions.allowed[std::string(command)].push_back(std::move(grant));
  }
  for (auto command : {shell::kListenCommand, shell::kUnlistenCommand, shell::kStartDraggingCommand,
                       shell::kToggleMaximizeCommand}) {
    permissions.allowed[std::string(command)].push_back(shell_grant());
  }
  return permissions;
}

std::expected<std::vector<const CommandGrant*>, std::string> check_command_access(
    const CommandPermissions& permissions, std::string_view command, const CommandCaller& caller) {
  if (auto denied = permissions.denied.find(command); denied != permissions.denied.end()) {
    for (const auto& grant : denied->second) {
      // A denial goes by origin alone, whatever the caller's labels are.
      if (origin_agrees(grant, caller)) return std::unexpected(shell::command_refused_message(command));
    }
  }
  auto allowed = permissions.allowed.find(command);
  if (allowed == permissions.allowed.end()) return std::unexpected(shell::command_refused_message(command));
  // The pointers lead into the permissions argument and are valid only while its grants stay in
  // place.
  std::vector<const CommandGrant*> selected;
  for (const auto& grant : allowed->second) {
    if (grant_applies(grant, caller)) selected.push_back(&grant);
  }
  if (selected.empty()) return std::unexpected(shell::command_refused_message(command));
  return selected;
}

}  // namespace elvast
