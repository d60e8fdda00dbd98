#pragma once
// Versions as Semantic Versioning 2.0.0 writes and orders them.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace elvast {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // dot-separated identifiers, "" for none
  std::string build;        // dot-separated identifiers, "" for none

  bool operator==(const SemanticVersion&) const = default;
  // "MAJOR.MINOR.PATCH[-pre][+build]".
  std::string text() const;
};

// "MAJOR.MINOR.PATCH[-pre][+build]": numbers without leading zeros; the
// identifiers of the pre-release and the build are non-empty runs of ASCII
// letters, digits and '-', and a numeric pre-release identifier has no
// leading zero.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence: major, minor and patch by number; then a version without a
// pre-release above the same version with one, pre-releases compared
// identifier by identifier (numbers by value and below words, words by
// bytes, a shorter list below a longer one it starts); then the build,
// where none ranks below any and two builds compare like pre-releases.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace elvast
