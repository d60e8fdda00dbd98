/*
 * Builds the shortcut answer from a launch target and the running executable's path, which is read
 * afresh from Linux's /proc/self/exe on each call.
 */
#include "commands/desktop_commands.h"

#include <system_error>

#include "core/launch_target.h"

namespace elvast {

std::filesystem::path program_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  // The error_code overload reports failure here instead of throwing.
  if (error || path.empty()) return "elvast";
  return path;
}

CommandAnswer run_desktop_shortcut(const std::filesystem::path& program, const DesktopShortcutArgs& args) {
  return resolve_launch_target(program.string(), args.target);
}

void plug_desktop_commands(CommandBodies& bodies) {
  bodies.desktop_shortcut = [](const CommandContext&, const DesktopShortcutArgs& args) {
    return run_desktop_shortcut(program_path(), args);
  };
}

}  // namespace elvast
