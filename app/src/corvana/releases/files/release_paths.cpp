#include "corvana/releases/files/release_paths.h"

#include <array>

#include "core/ascii_case.h"
#include "corvana/fields/project_fields.h"

namespace elvast::corvana {
namespace {

constexpr std::string_view kAmbiguous = "Use an unambiguous relative release file path.";

bool is_device_stem(std::string_view segment) {
  const auto stem = ascii_lower(segment.substr(0, segment.find('.')));
  static constexpr std::array<std::string_view, 4> kDevices = {"con", "prn", "aux", "nul"};
  for (const auto device : kDevices) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' &&
         stem[3] <= '9';
}

bool is_unambiguous_name(std::string_view segment) {
  if (segment.empty() || segment.back() == ' ' || segment.back() == '.') return false;
  if (segment.find_first_of("<>\"|?*") != std::string_view::npos) return false;
  return !is_device_stem(segment);
}

}  // namespace

std::expected<std::string, ApiError> check_release_path(std::string_view path) {
  auto relative = check_relative_path(path);
  if (!relative) return relative;
  if (path.empty()) return std::unexpected(api_error(400, kAmbiguous));
  std::string_view rest = path;
  while (true) {
    const auto slash = rest.find('/');
    if (!is_unambiguous_name(rest.substr(0, slash))) return std::unexpected(api_error(400, kAmbiguous));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return relative;
}

}  // namespace elvast::corvana
