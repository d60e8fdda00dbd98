/*
 * Looks headers up by walking the list from the front, and reads typed values out of what it
 * finds. find_visible_header builds on find_header, and the If-Match and Prefer readers build on
 * that, so a value with a byte outside tab and visible ASCII never reaches their parsing. The
 * views the two finders return point into the list's own strings: the list must outlive them, and
 * add_page_policy, which inserts into the same vector, can leave earlier ones dangling.
 */
#include "core/http_headers.h"

#include <algorithm>
#include <charconv>

#include "core/ascii_case.h"
#include "core/text.h"

namespace elvast {

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_ascii_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

void add_page_policy(HeaderList& headers, std::string_view policy) {
  // Without an X-Content-Type-Options header this is end(), so the policy goes last.
  auto before = std::ranges::find_if(
      headers, [](const auto& header) { return equals_ignoring_ascii_case(header.first, "X-Content-Type-Options"); });
  headers.emplace(before, "Content-Security-Policy", std::string(policy));
}

bool is_json_content_type(std::string_view value) {
  // Without a ';' find gives npos and substr keeps the whole value; "application/json;
  // charset=utf-8" is cut to "application/json".
  const std::string media = trim_unicode(value.substr(0, value.find(';')));
  return ascii_lower(media) == "application/json";
}

bool is_visible_header_text(std::string_view value) {
  // An empty value passes, so find_visible_header reports an empty header as present.
  return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

std::optional<std::string_view> find_visible_header(const HeaderList& headers, std::string_view name) {
  auto value = find_header(headers, name);
  if (!value || !is_visible_header_text(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> if_match_revision(const HeaderList& headers) {
  auto value = find_visible_header(headers, "If-Match");
  if (!value) return std::nullopt;
  std::string_view revision = *value;
  while (revision.starts_with('"')) revision.remove_prefix(1);
  while (revision.ends_with('"')) revision.remove_suffix(1);
  return std::string(revision);
}

std::optional<std::chrono::seconds> preferred_wait(const HeaderList& headers) {
  auto value = find_visible_header(headers, "Prefer");
  if (!value) return std::nullopt;
  const auto trimmed = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
  };
  for (std::string_view rest = *value; !rest.empty();) {
    // Either position below may be npos, the largest size_t, so the smaller one ends the
    // preference: "wait=10; detail=x" has no comma and is cut at the ';'.
    const auto comma = rest.find(',');
    // A preference's own parameters follow its value after ';'.
    std::string_view preference = rest.substr(0, std::min(comma, rest.find(';')));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const auto equals = preference.find('=');
    if (equals == std::string_view::npos) continue;
    if (!equals_ignoring_ascii_case(trimmed(preference.substr(0, equals)), "wait")) continue;
    std::string_view seconds = trimmed(preference.substr(equals + 1));
    if (seconds.size() >= 2 && seconds.front() == '"' && seconds.back() == '"') seconds = seconds.substr(1, seconds.size() - 2);
    std::int64_t count = 0;
    const auto [end, failure] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), count);
    // from_chars stops at the first character it cannot use, so "1.5" leaves end short of the
    // text's end, and a number too large sets failure. A wait that fails here ends the search;
    // later ones are not tried.
    if (failure != std::errc() || end != seconds.data() + seconds.size() || seconds.empty() || count < 0) return std::nullopt;
    return std::chrono::seconds(count);
  }
  return std::nullopt;
}

}  // namespace elvast
