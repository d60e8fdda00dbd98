/*
 * Decides whether a text may serve as a package id, version or file path, using ASCII byte ranges
 * that do not depend on the locale. Lengths count bytes, and the bytes of any non-ASCII character
 * fall outside the ranges and are refused.
 */
#include "packages/package_names.h"

#include <algorithm>

namespace elvast::packages {
namespace {

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_letter_or_digit(char c) { return is_lower_or_digit(c) || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool is_plain_package_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  return std::ranges::all_of(id, [](char c) { return is_lower_or_digit(c) || c == '-'; });
}

bool is_plain_package_version(std::string_view version) {
  if (version.empty() || version.size() > 40 || version == "." || version == "..") return false;
  return std::ranges::all_of(version, [](char c) { return is_letter_or_digit(c) || c == '.' || c == '-'; });
}

bool is_safe_package_path(std::string_view path) {
  if (path.empty() || path.size() > 120) return false;
  bool allowed = std::ranges::all_of(
      path, [](char c) { return is_letter_or_digit(c) || c == '.' || c == '_' || c == '-' || c == '/'; });
  if (!allowed) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == std::string_view::npos) return true;
    // For "a//b.js" the next segment starts at 2 and is empty, so it is refused. A trailing "/"
    // puts start at the end of the path, which also gives an empty segment.
    start = end + 1;
  }
}

}  // namespace elvast::packages
