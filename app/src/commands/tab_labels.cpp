/*
 * Decides from the text of a label alone what kind of web view or window it names. One helper
 * checks for a prefix followed by a bounded decimal number, and the numbered predicates differ
 * just in the prefix and digit limit they hand to it. Functions that take a label apart run such a
 * check first, so they cut or parse text whose shape is already proven.
 */
#include "commands/tab_labels.h"

#include <algorithm>
#include <charconv>

namespace elvast {
namespace {

// `prefix` followed by a decimal number of 1 to `max_digits` digits, the
// first not 0, and nothing else.
bool is_numbered_label(std::string_view label, std::string_view prefix, std::size_t max_digits) {
  if (!label.starts_with(prefix)) return false;
  std::string_view digits = label.substr(prefix.size());
  // Refusing a leading 0 gives each number one spelling and rules out 0 itself: with "win-" and 6
  // digits, "win-7" passes while "win-07", "win-0" and "win-1234567" fail.
  if (digits.empty() || digits.size() > max_digits || digits.front() == '0') return false;
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::size_t kTabDigits = 9;
constexpr std::size_t kWindowDigits = 6;

}  // namespace

bool is_memory_tab_label(std::string_view label) { return is_numbered_label(label, "memory-tab-", kTabDigits); }
bool is_devices_tab_label(std::string_view label) { return is_numbered_label(label, "devices-tab-", kTabDigits); }
bool is_corvana_tab_label(std::string_view label) { return is_numbered_label(label, "corvana-tab-", kTabDigits); }
bool is_main_site_tab_label(std::string_view label) { return is_numbered_label(label, "elvast-tab-", kTabDigits); }
bool is_local_app_tab_label(std::string_view label) {
  return is_memory_tab_label(label) || is_devices_tab_label(label) || is_corvana_tab_label(label);
}
bool is_tab_id(std::string_view text) { return is_numbered_label(text, "tab-", kTabDigits); }

bool is_tab_label(std::string_view label) {
  return label == "elvast" || is_main_site_tab_label(label) || label.starts_with("site-") || is_local_app_tab_label(label);
}

std::optional<std::string> hosted_tab_id(std::string_view label) {
  if (!is_main_site_tab_label(label)) return std::nullopt;
  // Cuts "elvast-" and not the whole "elvast-tab-", so "elvast-tab-7" gives "tab-7".
  return std::string(label.substr(std::string_view("elvast-").size()));
}

bool is_main_window_label(std::string_view label) { return label == "main" || window_number(label).has_value(); }

std::optional<std::uint64_t> window_number(std::string_view label) {
  constexpr std::string_view prefix = "win-";
  if (!is_numbered_label(label, prefix, kWindowDigits)) return std::nullopt;
  std::uint64_t number = 0;
  // The check above leaves 1 to 6 digits, so the parse cannot fail or overflow; the largest result
  // is 999999.
  std::from_chars(label.data() + prefix.size(), label.data() + label.size(), number);
  return number;
}

std::optional<std::string> window_of_shell_label(std::string_view label) {
  if (label == "shell" || label == "shell-main") return std::string("main");
  constexpr std::string_view prefix = "shell-";
  if (!label.starts_with(prefix) || !window_number(label.substr(prefix.size()))) return std::nullopt;
  return std::string(label.substr(prefix.size()));
}

}  // namespace elvast
