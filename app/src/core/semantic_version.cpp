/*
 * Reads, writes and orders versions. Parsing cuts the text from the right end: the build after
 * '+', then the pre-release after '-', and what is left must be three numbers. The identifier
 * lists stay as text in the struct, so text() can put them back unchanged, and they are split at
 * their dots again whenever they are checked or compared. Ordering goes through the three numbers,
 * then the pre-release, then the build, and stops at the first difference.
 */
#include "core/semantic_version.h"

#include <charconv>

#include <fmt/format.h>

#include "core/try.h"

namespace elvast {
namespace {

// False for empty text, so an empty identifier never counts as a number.
bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::expected<std::uint64_t, std::string> parse_version_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A partial read such as "2x" stops before the end, and 18446744073709551616 (2 to the 64th)
  // comes back as a range error. The size test lets a lone "0" through and refuses "01".
  if (!is_digits(text) || error != std::errc() || end != text.data() + text.size() ||
      (text.size() > 1 && text[0] == '0')) {
    return std::unexpected(fmt::format("invalid version number \"{}\"", text));
  }
  return value;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Calls `each` with every dot-separated identifier of a non-empty list.
template <typename F>
void for_each_identifier(std::string_view list, F&& each) {
  // "rc.1" yields "rc", then "1". An empty piece is passed on too: "a..b" yields "a", "" and "b",
  // which is how check_identifiers finds doubled or trailing dots.
  for (;;) {
    const auto dot = list.find('.');
    each(list.substr(0, dot));
    if (dot == std::string_view::npos) return;
    list.remove_prefix(dot + 1);
  }
}

std::expected<void, std::string> check_identifiers(std::string_view list, std::string_view part, bool numbers_strict) {
  std::string error;
  for_each_identifier(list, [&](std::string_view identifier) {
    // The walk cannot be stopped from in here, so later identifiers are skipped and the error
    // names the first bad one.
    if (!error.empty()) return;
    bool valid = !identifier.empty();
    for (char c : identifier) valid = valid && is_identifier_char(c);
    // With numbers_strict "01" is refused while "0" and "0a" pass; builds are checked without it,
    // so "001" is a valid build identifier.
    if (valid && numbers_strict && is_digits(identifier) && identifier.size() > 1 && identifier[0] == '0') valid = false;
    if (!valid) error = fmt::format("invalid {} identifier \"{}\"", part, identifier);
  });
  if (!error.empty()) return std::unexpected(error);
  return {};
}

// Numeric identifiers by value (by length first: neither has a leading zero
// that matters here) and below alphanumeric ones, which compare by bytes.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  // Digits are never converted to an integer, so a number of any length compares without overflow.
  // Stripping stops at one digit, which keeps "0" from becoming empty and makes "001" rank equal
  // to "1".
  if (a_number && b_number) {
    while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
    while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
    // Without leading zeros the longer number is the larger: "2" is below "11" because 1 < 2. Only
    // at equal length do the bytes give the numeric order.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier_lists(std::string_view a, std::string_view b) {
  for (;;) {
    const auto a_dot = a.find('.');
    const auto b_dot = b.find('.');
    if (auto order = compare_identifier(a.substr(0, a_dot), b.substr(0, b_dot)); order != 0) return order;
    // For "alpha" against "alpha.1" the first identifiers tie, a_last is true and b_last false,
    // and false <=> true gives less. When both lists end together the result is equal.
    const bool a_last = a_dot == std::string_view::npos;
    const bool b_last = b_dot == std::string_view::npos;
    // Equal so far: the list that ends first is the lower one.
    if (a_last || b_last) return b_last <=> a_last;
    a.remove_prefix(a_dot + 1);
    b.remove_prefix(b_dot + 1);
  }
}

}  // namespace

// For a version that came from parse_semantic_version this gives back the exact input, since no
// accepted number has a leading zero to lose.
std::string SemanticVersion::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  // The view is cut down step by step below, so the message about missing dots needs this copy to
  // quote the full input.
  const std::string whole(text);
  SemanticVersion version;
  // The build has to come off first because it may hold '-' itself: in "1.2.3+a-b" a search for
  // the dash first would take "b" for a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    TRY(check_identifiers(version.build, "build", false));
    text = text.substr(0, plus);
  }
  // Only the first dash separates; in "0.4.1-x-y.0" the pre-release is "x-y.0". A leading dash as
  // in "-1.2.3" leaves no text for the numbers, which the dot check then refuses.
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = text.substr(dash + 1);
    TRY(check_identifiers(version.pre_release, "pre-release", true));
    text = text.substr(0, dash);
  }
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::unexpected(fmt::format("invalid version \"{}\"", whole));
  version.major = TRY(parse_version_number(text.substr(0, first)));
  version.minor = TRY(parse_version_number(text.substr(first + 1, second - first - 1)));
  version.patch = TRY(parse_version_number(text.substr(second + 1)));
  return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a.pre_release.empty()) {
    if (auto order = compare_identifier_lists(a.pre_release, b.pre_release); order != 0) return order;
  }
  // With at least one build absent the flags decide: none against "build.1" is false <=> true,
  // less, and two absent builds are equal.
  if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
  return compare_identifier_lists(a.build, b.build);
}

}  // namespace elvast
