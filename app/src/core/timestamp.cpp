/*
 * Converts between epoch milliseconds and UTC text with plain integer arithmetic. Both directions
 * count days in years that begin in March, so the leap day comes last, grouped in eras of 400
 * years or 146097 days. format_timestamp divides its way down from days to a date;
 * parse_utc_timestamp multiplies back up, with Checked carrying any overflow to a single test at
 * the end.
 */
#include "core/timestamp.h"

#include <chrono>

#include <fmt/format.h>

#include "core/text.h"

namespace elvast {
namespace {

// Rounds down where C++ division rounds toward zero. January of year 0 counts as March-based year
// -1, and floor_div(-1, 400) is -1, which leaves year 399 of the era rather than a negative one.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Digits only, one optional leading sign, no overflow.
std::optional<std::int64_t> read_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
    // Negative numbers are built downwards, since the lowest 64-bit value has no positive
    // counterpart.
    if (__builtin_add_overflow(value, negative ? -digit : digit, &value)) return std::nullopt;
  }
  return value;
}

// The first three pieces of `text` split at `separator`, each read as an integer.
std::optional<std::array<std::int64_t, 3>> read_three(std::string_view text, char separator) {
  std::array<std::int64_t, 3> fields{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      auto next = text.find(separator);
      if (next == std::string_view::npos) return std::nullopt;
      text.remove_prefix(next + 1);
    }
    // The third piece also stops at a separator, so text after it is ignored. A date's leading '-'
    // leaves an empty first piece, which read_i64 refuses.
    auto piece = text.substr(0, text.find(separator));
    auto value = read_i64(piece);
    if (!value) return std::nullopt;
    fields[i] = *value;
  }
  return fields;
}

// A running sum whose overflow flag, once set, stays set; the value then holds wrapped bits and
// must not be used.
struct Checked {
  std::int64_t value = 0;
  bool overflow = false;
  Checked& add(std::int64_t a) {
    overflow |= __builtin_add_overflow(value, a, &value);
    return *this;
  }
  Checked& add_product(std::int64_t a, std::int64_t b) {
    std::int64_t product = 0;
    overflow |= __builtin_mul_overflow(a, b, &product);
    return add(product);
  }
};

}  // namespace

std::int64_t system_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Clamped because callers cast the result to unsigned, where a negative time would become a huge
  // one.
  return ms < 0 ? 0 : ms;
}

std::uint64_t system_now_seconds() { return static_cast<std::uint64_t>(system_now_ms() / 1000); }

std::string now_timestamp() { return format_timestamp(static_cast<std::uint64_t>(system_now_ms())); }

std::string format_timestamp(std::uint64_t epoch_ms) {
  const std::uint64_t seconds = epoch_ms / 1000;
  const std::uint64_t ms = epoch_ms % 1000;
  const auto days = static_cast<std::int64_t>(seconds / 86400);
  const auto second_of_day = static_cast<std::int64_t>(seconds % 86400);

  // Moves day 0 from 1970-01-01 to 0000-03-01. For epoch 0, z is 719468, era 4, doe 135080, yoe
  // 369, doy 306 and mp 10, which gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // March to July, like August to December, last 153 days, so five months per 153 days gives the
  // month without a table.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  // A fifth year digit would not fit the fixed template below.
  if (year > 9999) {
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, month, day, second_of_day / 3600,
                       (second_of_day % 3600) / 60, second_of_day % 60, ms);
  }
  // Written digit by digit: every row the program writes is stamped, and a
  // format call of seven numbers costs several times this.
  std::string text = "0000-00-00T00:00:00.000Z";
  const auto put = [&text](std::size_t at, std::int64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0; value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  put(5, month, 2);
  put(8, day, 2);
  put(11, second_of_day / 3600, 2);
  put(14, (second_of_day % 3600) / 60, 2);
  put(17, second_of_day % 60, 2);
  put(20, static_cast<std::int64_t>(ms), 3);
  return text;
}

std::string hour_ago_timestamp(std::int64_t now_ms) {
  constexpr std::int64_t kHourMs = 3'600'000;
  return format_timestamp(now_ms > kHourMs ? static_cast<std::uint64_t>(now_ms - kHourMs) : 0);
}

std::optional<std::int64_t> parse_utc_timestamp(std::string_view text) {
  // Kept in a local because rest and the pieces cut from it are views into it.
  std::string trimmed = trim_unicode(text);
  std::string_view rest = trimmed;
  while (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);

  auto t = rest.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  auto date = read_three(rest.substr(0, t), '-');
  if (!date) return std::nullopt;

  std::string_view time = rest.substr(t + 1);
  std::string_view fraction;
  bool has_fraction = false;
  if (auto dot = time.find('.'); dot != std::string_view::npos) {
    fraction = time.substr(dot + 1);
    time = time.substr(0, dot);
    has_fraction = true;
  }
  auto clock = read_three(time, ':');
  if (!clock) return std::nullopt;

  std::int64_t milliseconds = 0;
  if (has_fraction && !fraction.empty()) {
    // Cut or padded to three digits: "1239" becomes 123 and "5" becomes 500.
    std::string digits(fraction.substr(0, 3));
    digits.resize(3, '0');
    milliseconds = read_i64(digits).value_or(0);
  }

  const auto [year, month, day] = *date;
  const auto [hour, minute, second] = *clock;
  Checked y{year};
  if (month <= 2) y.add(-1);
  const std::int64_t era = floor_div(y.value, 400);
  const std::int64_t yoe = y.value - era * 400;
  // Days before the month, by the same 153-day pattern. February is month 11 counted from March,
  // so (153 * 11 + 2) / 5 = 337, and the 29th gives day 365 of the year, counted from 0.
  Checked doy;
  doy.add_product(153, month <= 2 ? month + 9 : month - 3);
  doy.add(2);
  doy.value /= 5;
  doy.add(day).add(-1);

  Checked days;
  days.add_product(146097, era).add(365 * yoe + yoe / 4 - yoe / 100).add(doy.value).add(-719468);

  Checked total;
  total.add_product(days.value, 86'400'000)
      .add_product(hour, 3'600'000)
      .add_product(minute, 60'000)
      .add_product(second, 1'000)
      .add(milliseconds);
  if (y.overflow || doy.overflow || days.overflow || total.overflow) return std::nullopt;
  return total.value;
}

}  // namespace elvast
