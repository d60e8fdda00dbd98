#pragma once
// Reading what a Corvana request carries. Every Corvana write is a JSON body
// sent by the Corvana page itself, so the body reader insists on the JSON
// content type and a size limit; queries are read as form pairs and checked
// against the keys a route knows.
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "core/url.h"
#include "shell/window_shell.h"

namespace elvast::corvana {

inline constexpr std::size_t kMaxCorvanaBodyBytes = 8388608;

// The body as JSON when the Content-Type begins with exactly
// "application/json" (415 "Send changes as JSON from the Corvana page."
// otherwise); 413 "That request is too large." above 8 MiB; an empty body is
// an empty object; 400 "The request body is not JSON.".
std::expected<Json, ApiError> read_corvana_json_body(const shell::SchemeRequest& request);

// 400 "Use the supported parameters." when a query key is not among `allowed`.
std::expected<void, ApiError> check_query_keys(const Url& url, std::initializer_list<std::string_view> allowed);

// An optional "+" and decimal digits within 64 bits; 400 "Give <key> as a
// number." for anything else.
std::expected<std::uint64_t, ApiError> parse_query_count(std::string_view text, std::string_view key);

// 36 characters, each a hex digit of either case or "-".
bool is_id_shaped(std::string_view text);
// 40 lowercase hex digits.
bool is_commit_id(std::string_view text);

}  // namespace elvast::corvana
