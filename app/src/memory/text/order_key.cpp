/*
 * Computes order keys by halving the gap between two base-36 digits and adding digits when the gap
 * is too small. order_key_between strips the shared prefix by calling itself, then decides on the
 * first differing digit, leaving open upper ends to key_after.
 */
#include "memory/text/order_key.h"

#include <algorithm>

namespace elvast::memory {
namespace {

constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kBase = 36;

char digit_char(int digit) { return kDigits[static_cast<std::size_t>(digit)]; }

// (lo + hi) / 2 rounded half up.
int midpoint(int lo, int hi) { return (lo + hi + 1) / 2; }

std::string key_after(std::string_view lower) {
  std::string key;
  // Every leading "z" has no room above it; the key grows past them.
  while (!lower.empty() && order_key_digit(lower.front()) >= kBase - 1) {
    key += 'z';
    lower.remove_prefix(1);
  }
  // The digit is at most 34 here, so the midpoint stays below 36: "r" is 27 and gives 32, "w".
  const int lo = lower.empty() ? 0 : order_key_digit(lower.front());
  key += digit_char(midpoint(lo, kBase));
  return key;
}

}  // namespace

int order_key_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 0;
}

std::expected<std::string, ApiError> order_key_between(std::string_view lower,
                                                       std::optional<std::string_view> upper) {
  if (!upper) return key_after(lower);
  const std::string_view up = *upper;
  if (!(lower < up)) return std::unexpected(api_error(500, "Order keys are out of order."));

  // Missing digits of lower read as "0". With "" and "00" everything is shared, and the recursive
  // call refuses the two empty rests.
  std::size_t i = 0;
  while (i < up.size() && (i < lower.size() ? lower[i] : '0') == up[i]) ++i;
  if (i > 0) {
    auto rest = order_key_between(lower.substr(std::min(i, lower.size())), up.substr(i));
    if (!rest) return rest;
    return std::string(up.substr(0, i)) + *rest;
  }

  const int lo = lower.empty() ? 0 : order_key_digit(lower.front());
  const int hi = order_key_digit(up.front());
  // At least one whole digit lies between: "a" and "c" give "b".
  if (hi - lo >= 2) return std::string(1, digit_char(midpoint(lo, hi)));
  // Neighbouring digits leave room only behind the lower one: "a" and "b" give "ai".
  if (up.size() == 1) return digit_char(lo) + key_after(lower.empty() ? lower : lower.substr(1));
  // A longer upper sorts after its own first digit: "h" and "ia" give "i".
  return std::string(1, up.front());
}

std::vector<std::string> spaced_order_keys(std::size_t count, std::string_view prefix) {
  std::size_t width = 1;
  for (std::size_t reach = kBase; reach <= count; reach *= kBase) ++width;
  std::vector<std::string> keys;
  keys.reserve(count);
  for (std::size_t k = 1; k <= count; ++k) {
    std::string digits;
    for (std::size_t n = k; n > 0; n /= kBase) digits.insert(digits.begin(), digit_char(static_cast<int>(n % kBase)));
    // Equal widths keep byte order equal to numeric order.
    digits.insert(digits.begin(), width - digits.size(), '0');
    keys.push_back(std::string(prefix) + digits + 'i');
  }
  return keys;
}

}  // namespace elvast::memory
