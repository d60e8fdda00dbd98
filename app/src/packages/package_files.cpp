/*
 * Turns a request path into file bytes: the path is split into id, version and file, each piece is
 * checked for form, the registry is asked whether that version is active, and only then is the
 * disk read. Every miss gives the same empty result, so a caller cannot tell a malformed path from
 * an inactive version or a missing file.
 */
#include "packages/package_files.h"

#include <filesystem>

#include "core/api_error.h"
#include "core/json_file.h"
#include "packages/package_names.h"

namespace elvast::packages {

std::optional<PackageFile> serve_package_file(const PackageRegistry& registry, std::string_view path) {
  constexpr std::string_view kPrefix = "/elvast/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = path.substr(kPrefix.size());
  const auto first = rest.find('/');
  if (first == std::string_view::npos) return std::nullopt;
  // Only the first two slashes split: chat/0.2.0/img/logo.png gives chat, 0.2.0 and img/logo.png.
  const auto second = rest.find('/', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string_view id = rest.substr(0, first);
  const std::string_view version = rest.substr(first + 1, second - first - 1);
  const std::string_view file = rest.substr(second + 1);
  // The three pieces become parts of a disk path below, so this check has to come before the read.
  if (!is_plain_package_id(id) || !is_plain_package_version(version) || !is_safe_package_path(file)) return std::nullopt;
  // The answer leaves the callback as a plain bool, because the iterator may only be used while
  // the state is held.
  const bool active = registry.with_state([&](const PackageRegistryState& state) {
    auto found = state.active.find(std::string(id));
    return found != state.active.end() && found->second == version;
  });
  if (!active) return std::nullopt;
  auto bytes = read_file_bytes(registry.root() / std::string(id) / std::string(version) / std::string(file));
  if (!bytes) return std::nullopt;
  return PackageFile{std::string(package_content_type(file)), std::move(*bytes)};
}

std::optional<PackageFile> serve_published_package_file(std::string_view path) {
  auto registry = published_package_registry();
  if (!registry) return std::nullopt;
  return serve_package_file(*registry, path);
}

std::string_view package_content_type(std::string_view path) {
  const auto dot = path.rfind('.');
  // Without a dot the whole path counts as the extension, so js alone is JavaScript. A dot in a
  // folder name counts too: v1.2/readme yields 2/readme and falls through to the default.
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (extension == "js" || extension == "mjs") return kJavaScriptContentType;
  if (extension == "css") return kCssContentType;
  if (extension == "html") return kHtmlContentType;
  if (extension == "json") return kJsonContentType;
  if (extension == "svg") return "image/svg+xml";
  if (extension == "png") return "image/png";
  if (extension == "woff2") return "font/woff2";
  return "application/octet-stream";
}

}  // namespace elvast::packages
