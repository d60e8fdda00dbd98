#pragma once
// How much of a request's body the window layers read for the program's
// schemes, and what they answer when they cannot.
#include <cstddef>
#include <string_view>

namespace elvast::shell {

// Memory's file uploads (32 MiB) are the largest bodies any route takes; the
// bound leaves room for a route to read a body just past its own limit and
// refuse it in its own words. A longer body is not read to the end: the
// layer answers 413 with kSchemeBodyTooLarge instead.
inline constexpr std::size_t kMaxSchemeBodyBytes = (32u << 20) + (64u << 10);
inline constexpr std::string_view kSchemeBodyTooLarge = "That request is too large.";
inline constexpr std::string_view kSchemeBodyUnreadable = "The request's body could not be read.";

}  // namespace elvast::shell
