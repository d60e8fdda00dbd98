/*
 * Gathers the compiled-in configuration, the caller's file table, the embedded icon and the
 * command grants into one start-up context. The configuration and the file table are kept as
 * pointers, so the table must outlive the context. A version that can't be parsed fails the whole
 * build, while an icon that can't be loaded only leaves its field empty.
 */
#include "config/build_context.h"

#include "core/try.h"

namespace elvast {

namespace embedded {
const EmbeddedFileTable& bundle_icons();
}

namespace {

constexpr std::string_view kDefaultIconPath = "/32x32.png";

Json updater_settings(const UpdaterConfig& updater) {
  return Json{{"pubkey", std::string(updater.public_key)},
              {"signedVersionRequired", updater.signed_version_required},
              {"windows", Json{{"installMode", std::string(updater.install_mode)}}}};
}

// The executable's icon resource: on this platform the bundle icons are
// embedded at build time, and the window icon is the 32-pixel image.
std::optional<std::string> load_default_window_icon() {
  const auto& icons = embedded::bundle_icons();
  const auto* file = icons.find(kDefaultIconPath);
  // A missing icon and one that can't be unpacked give the same empty result; the error text is
  // dropped.
  if (!file) return std::nullopt;
  auto bytes = icons.contents(*file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::expected<AppContext, std::string> build_context(const EmbeddedFileTable& shell_files) {
  const AppConfig& config = app_config();
  AppContext context;
  context.config = &config;
  context.plugin_settings = Json{{"updater", updater_settings(config.updater)}};
  context.shell_files = &shell_files;
  context.default_window_icon = load_default_window_icon();
  auto version = TRY(parse_semantic_version(config.version));
  context.package = PackageInfo{
      .name = std::string(config.product_name),
      .version = std::move(version),
      .authors = {},
      .description = "Elvast for Windows",
      .package_name = "elvast-windows",
  };
  context.permissions = build_command_permissions();
  return context;
}

std::string_view window_title(const AppContext& context) {
  // A default-constructed context has a null config, so the pointer is tested before the name is
  // read.
  if (!context.config || context.config->product_name.empty()) return kDefaultProductName;
  return context.config->product_name;
}

}  // namespace elvast
