#pragma once
// Fractional order keys: the `position` text that orders siblings. A key is
// base-36 digits ("0"-"9", "a"-"z") read as the fraction 0.d1d2d3...; keys
// compare byte by byte, which is SQLite's binary collation, so the database's
// order and ours agree. Keys made here never end in "0", so there is always
// room below any key.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"

namespace elvast::memory {

// The digit value of one key character: 0-35, any other character 0.
int order_key_digit(char c);

// A key strictly between `lower` (empty: before everything) and `upper`
// (absent: after everything). `lower` must sort before `upper`, and `upper`
// must not be `lower` followed by "0" digits; a call that breaks this is a
// programming error answered 500 "Order keys are out of order.".
std::expected<std::string, ApiError> order_key_between(std::string_view lower,
                                                       std::optional<std::string_view> upper);

// `count` ascending keys for new siblings of an empty parent: the prefix,
// the ordinal in base 36 padded to a common width, and "i" (1i, 2i, 3i ...).
std::vector<std::string> spaced_order_keys(std::size_t count, std::string_view prefix);

}  // namespace elvast::memory
