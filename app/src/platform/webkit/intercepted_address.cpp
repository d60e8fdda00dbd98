/*
 * Converts a request's address to its bundled form and back by adding or cutting a prefix, so the
 * text alone carries the original and no table is kept.
 */
#include "platform/webkit/intercepted_address.h"

#include "shell/url_pattern.h"

namespace elvast::webkit {

namespace {

bool is_web_address(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

}  // namespace

std::optional<std::string> bundled_address(const std::vector<std::string>& patterns, std::string_view url) {
  // Without a fragment, find gives npos and substr keeps the whole address.
  url = url.substr(0, url.find('#'));
  if (!is_web_address(url)) return std::nullopt;
  for (const auto& pattern : patterns) {
    if (shell::url_matches_pattern(pattern, url)) return std::string(kBundledSchemePrefix) + std::string(url);
  }
  return std::nullopt;
}

std::optional<std::string> original_address(std::string_view bundled) {
  if (!bundled.starts_with(kBundledSchemePrefix)) return std::nullopt;
  bundled.remove_prefix(kBundledSchemePrefix.size());
  // The rest must itself be http or https.
  if (!is_web_address(bundled)) return std::nullopt;
  return std::string(bundled);
}

}  // namespace elvast::webkit
