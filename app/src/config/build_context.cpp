#include "config/build_context.h"

#include <charconv>

#include "core/try.h"

namespace elvast {

namespace embedded {
const EmbeddedFileTable& bundle_icons();
}

namespace {

constexpr std::string_view kDefaultIconPath = "/32x32.png";

std::expected<std::uint64_t, std::string> parse_version_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || (text.size() > 1 && text[0] == '0')) {
    return std::unexpected("invalid version number \"" + std::string(text) + "\"");
  }
  return value;
}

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
  if (!file) return std::nullopt;
  auto bytes = icons.contents(*file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  auto first = text.find('.');
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::unexpected("invalid version \"" + std::string(text) + "\"");
  version.major = TRY(parse_version_number(text.substr(0, first)));
  version.minor = TRY(parse_version_number(text.substr(first + 1, second - first - 1)));
  version.patch = TRY(parse_version_number(text.substr(second + 1)));
  return version;
}

std::expected<AppContext, std::string> build_context(const EmbeddedFileTable& shell_files) {
  const AppConfig& config = app_config();
  AppContext context;
  context.config = &config;
  context.plugin_settings = Json{{"updater", updater_settings(config.updater)}};
  context.shell_files = &shell_files;
  context.default_window_icon = load_default_window_icon();
  context.package = PackageInfo{
      .name = std::string(config.product_name),
      .version = TRY(parse_semantic_version(config.version)),
      .authors = {},
      .description = "Elvast for Windows",
      .package_name = "elvast-windows",
  };
  context.permissions = build_command_permissions();
  return context;
}

std::string_view window_title(const AppContext& context) {
  if (!context.config || context.config->product_name.empty()) return kDefaultProductName;
  return context.config->product_name;
}

}  // namespace elvast
