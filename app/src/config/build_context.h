#pragma once
// The application context: everything the window shell is configured with,
// assembled once at start-up before any window exists.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "config/command_permissions.h"
#include "config/embedded_files.h"
#include "core/json.h"
#include "core/semantic_version.h"

namespace elvast {

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

// Pages talk to the command layer directly, without an isolating frame.
enum class PageIsolation { none };

struct AppContext {
  const AppConfig* config = nullptr;
  Json plugin_settings;  // {"updater": {...}}: the only plugin with settings
  const EmbeddedFileTable* shell_files = nullptr;
  std::optional<std::string> default_window_icon;  // PNG bytes, 32 pixels square
  PackageInfo package;
  PageIsolation isolation = PageIsolation::none;
  CommandPermissions permissions;
};

// Builds the context from the constants of this build and the given shell
// files. Reads no file and no environment; fails only if a constant of the
// build is malformed (then start-up must stop).
std::expected<AppContext, std::string> build_context(const EmbeddedFileTable& shell_files);

// The product name to show in window titles: the configured one, or "Elvast"
// when it is empty.
std::string_view window_title(const AppContext& context);

}  // namespace elvast
