#pragma once
// The one UTC text form of times (2025-03-07T09:05:02.041Z) and its conversion
// to and from milliseconds since the Unix epoch.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace elvast {

// Milliseconds since the epoch read from the system clock; 0 before 1970.
std::int64_t system_now_ms();
// Whole seconds since the epoch read from the system clock; 0 before 1970.
std::uint64_t system_now_seconds();
// A source of "now" in whole seconds, so records stamped by the second can
// be tested at a chosen moment.
using WallSeconds = std::function<std::uint64_t()>;
std::string now_timestamp();
std::string format_timestamp(std::uint64_t epoch_ms);
// The moment one hour before `now_ms` (0 when that is before 1970), formatted.
std::string hour_ago_timestamp(std::int64_t now_ms = system_now_ms());
// Reads the system's own texts and a few near forms (no Z, several Z, spaces,
// short or long fractions). Fields are not range-checked; values that overflow
// 64-bit arithmetic are not timestamps.
std::optional<std::int64_t> parse_utc_timestamp(std::string_view text);

}  // namespace elvast
